#include "ax/SessionAdvice.h"

namespace SessionAdvice {

using Kind = DisplaySession::Kind;
using Backend = DisplaySession::Backend;

namespace {

Problem forGnome(InputMethod& engine)
{
    switch (engine.status()) {
    case InputMethod::Status::active:
        return Problem::none;
    case InputMethod::Status::notChosen:
        return Problem::inputSourceInactive;
    case InputMethod::Status::stopped:
        return Problem::engineStopped;
    case InputMethod::Status::noIbus:
        return Problem::noIbus;
    }
    return Problem::none;
}

} // namespace

Problem forField(Kind session, Backend backend, InputMethod& engine)
{
    if (backend != Backend::wayland)
        return Problem::none;
    if (session == Kind::kdeWayland)
        return Problem::kdeWaylandBrowser;
    if (session == Kind::gnomeWayland)
        return forGnome(engine);
    return Problem::none;
}

Problem forStatus(Kind session, InputMethod& engine, bool unreachableBrowserSeen)
{
    if (session == Kind::kdeWayland && unreachableBrowserSeen)
        return Problem::kdeWaylandBrowser;
    if (session == Kind::gnomeWayland)
        return forGnome(engine);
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
            "then search for Scrivlo) and switch to it (Super+Space). While it is chosen, you type in the "
            "keyboard layout you used before switching to it, and no other input method (such as pinyin, "
            "Anthy or Hangul) works.");
    case Problem::engineStopped:
        return QStringLiteral(
            "The Scrivlo input source is chosen, but its engine is not running, so Scrivlo cannot take Tab "
            "and Esc or insert text in Wayland-native windows. Switch to another input source and back "
            "(Super+Space twice), or run \u201cibus restart\u201d.");
    case Problem::noIbus:
        return QStringLiteral(
            "No IBus input method runs in this session (another one, such as fcitx5, may be in use), so "
            "the Scrivlo input source cannot serve Wayland-native windows. Scrivlo's GNOME Shell "
            "extension is the way to reach them on this desktop.");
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
