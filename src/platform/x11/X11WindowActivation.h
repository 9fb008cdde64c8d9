#pragma once

#include "platform/RunningApps.h"

#include <QtGlobal>

#include <optional>

// Brings a process's window to the front with keyboard focus: through the window manager's
// _NET_ACTIVE_WINDOW when one runs, else by raising and focusing the window directly.
// Also tells which window has keyboard focus. Its own X connection, opened on first use.
class X11WindowActivation {
public:
    X11WindowActivation();
    ~X11WindowActivation();
    X11WindowActivation(const X11WindowActivation&) = delete;
    X11WindowActivation& operator=(const X11WindowActivation&) = delete;

    // False when no window of that process was found or there is no display.
    bool activate(qint32 pid);
    // The window manager's _NET_ACTIVE_WINDOW, else the top-level window that holds the input
    // focus; nullopt when there is no display.
    std::optional<FocusedWindow> focusedWindow();

private:
    struct Connection;
    Connection* connection();
    Connection* connection_ = nullptr;
    bool opened_ = false;
};
