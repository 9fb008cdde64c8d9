#include "platform/x11/X11Display.h"

#include <QString>
#include <QtGlobal>

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Xlib's error handler is one per process, so the list of our connections is too.
std::mutex lock;
std::vector<Display*> ours;
XErrorHandler previous = nullptr;

int ignoreOwnErrors(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard guard(lock);
        if (std::find(ours.begin(), ours.end(), display) != ours.end())
            return 0;
    }
    return previous ? previous(display, event) : 0;
}

} // namespace

namespace X11Display {

void preferXWaylandOnWayland()
{
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland");
    if (wayland && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

Display* open()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    std::lock_guard guard(lock);
    if (ours.empty() && !previous) {
        previous = XSetErrorHandler(ignoreOwnErrors);
        if (previous == ignoreOwnErrors)
            previous = nullptr;
    }
    ours.push_back(display);
    return display;
}

void close(Display* display)
{
    if (!display)
        return;
    {
        std::lock_guard guard(lock);
        ours.erase(std::remove(ours.begin(), ours.end(), display), ours.end());
    }
    XCloseDisplay(display);
}

} // namespace X11Display
