#pragma once

#include <QIcon>

// Scrivlo's wand-and-stars icon, drawn from the SVG built into the program at the sizes trays
// and window managers ask for (no icon-engine plugin needed).
QIcon appIcon();
