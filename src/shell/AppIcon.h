#pragma once

#include <QIcon>

// Scrivlo's wand-and-stars icon at the sizes trays and window managers ask for, drawn from the
// SVG when the program is built (no SVG renderer or icon-engine plugin at run time).
QIcon appIcon();
