#include "ax/SessionAdvice.h"

namespace SessionAdvice {

using Kind = DisplaySession::Kind;
using Backend = DisplaySession::Backend;

Problem forField(Kind session, Backend backend, bool engineActive)
{
    if (backend != Backend::wayland)
        return Problem::none;
    if (session == Kind::kdeWayland)
        return Problem::kdeWaylandBrowser;
    if (session == Kind::gnomeWayland && !engineActive)
        return Problem::inputSourceInactive;
    return Problem::none;
}

Problem forStatus(Kind session, bool engineActive, bool unreachableBrowserSeen)
{
    if (session == Kind::kdeWayland && unreachableBrowserSeen)
        return Problem::kdeWaylandBrowser;
    if (session == Kind::gnomeWayland && !engineActive)
        return Problem::inputSourceInactive;
    return Problem::none;
}

QString text(Problem problem)
{
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::inputSourceInactive:
        return QStringLiteral(
            "The Scrivlo input source is not active, so Scrivlo cannot take Tab and Esc or insert text in "
            "Wayland-native windows. Add it in Settings \u2192 Keyboard \u2192 Input Sources (\u201c+\u201d, "
            "then English \u2192 Scrivlo) and choose it; it passes your typing through unchanged.");
    case Problem::kdeWaylandBrowser:
        return QStringLiteral(
            "On KDE Plasma, Scrivlo cannot reach a browser that runs Wayland-native. Start the browser on "
            "XWayland: Chromium with --ozone-platform=x11, Firefox with MOZ_ENABLE_WAYLAND=0 in its "
            "environment.");
    }
    return {};
}

QString sessionName(Kind session)
{
    switch (session) {
    case Kind::x11:
        return QStringLiteral("x11");
    case Kind::gnomeWayland:
        return QStringLiteral("wayland (GNOME)");
    case Kind::kdeWayland:
        return QStringLiteral("wayland (KDE)");
    case Kind::otherWayland:
        return QStringLiteral("wayland");
    }
    return {};
}

QString backendName(Backend backend)
{
    switch (backend) {
    case Backend::unknown:
        return QStringLiteral("unknown");
    case Backend::x11:
        return QStringLiteral("x11");
    case Backend::wayland:
        return QStringLiteral("wayland");
    }
    return {};
}

} // namespace SessionAdvice
