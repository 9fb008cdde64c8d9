#pragma once

#include "platform/DisplaySession.h"
#include "platform/InputMethod.h"

#include <QString>

// What a Wayland session keeps Scrivlo from doing, and what the user can do about it: on GNOME its
// input source must be in use and its engine running for Wayland-native windows (without IBus at
// all, only the GNOME Shell extension can serve them); on KDE Plasma (Debian 12's ibus has no input
// method there) a Wayland-native browser cannot be reached at all and has to run on XWayland.
namespace SessionAdvice {

enum class Problem { none, inputSourceInactive, engineStopped, noIbus, kdeWaylandBrowser };

// For a field of a window on `backend` (unknown: no field in view). The engine is asked where it
// stands only when that matters.
Problem forField(DisplaySession::Kind session, DisplaySession::Backend backend, InputMethod& engine);
// For the settings window, which no field is in: `unreachableBrowserSeen` when the monitor met a
// Wayland-native browser it cannot serve.
Problem forStatus(DisplaySession::Kind session, InputMethod& engine, bool unreachableBrowserSeen);

// What to tell the user; empty for none.
QString text(Problem problem);

QString sessionName(DisplaySession::Kind session);
QString backendName(DisplaySession::Backend backend);

} // namespace SessionAdvice
