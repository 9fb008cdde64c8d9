#pragma once

#include <QtGlobal>

// The kind of desktop session Scrivlo runs in, and which display server each application's
// windows use. On a Wayland session a browser may be Wayland-native (no X11 hook, XTest or global
// coordinates reach it) or run on XWayland (everything works as on X11).
class DisplaySession {
public:
    enum class Kind { x11, gnomeWayland, kdeWayland, otherWayland };
    enum class Backend { unknown, x11, wayland };

    virtual ~DisplaySession() = default;
    virtual Kind kind() = 0;
    // Where the windows of process `pid` are shown; unknown when it cannot be told.
    virtual Backend backendOf(qint32 pid) = 0;

    static bool isWayland(Kind kind) { return kind != Kind::x11; }
};
