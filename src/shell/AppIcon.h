#pragma once

#include "shell/TrayStatus.h"

#include <QIcon>

// Scrivlo's wand-and-stars icon at the sizes trays and window managers ask for, drawn from the
// SVG when the program is built (no SVG renderer or icon-engine plugin at run time).
QIcon appIcon();

// The tray's icon for a state: the same pixmaps with the state's badge, named as in the icon
// theme (QIcon::name()), so a StatusNotifierItem host gets both the name and the pixels.
QIcon trayIcon(TrayStatus::State state);
