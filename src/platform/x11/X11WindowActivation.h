#pragma once

#include "platform/RunningApps.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

// Brings a process's window to the front with keyboard focus: through the window manager's
// _NET_ACTIVE_WINDOW when one runs, else by raising and focusing the window directly. A window is
// picked by its process (_NET_WM_PID) and, when a title is given, its title (_NET_WM_NAME), since
// one browser process has many windows. Also tells which window has keyboard focus. Its own X
// connection, opened on first use.
class X11WindowActivation {
public:
    X11WindowActivation();
    ~X11WindowActivation();
    X11WindowActivation(const X11WindowActivation&) = delete;
    X11WindowActivation& operator=(const X11WindowActivation&) = delete;

    // False when no such window was found or there is no display. With a window manager the
    // window comes to the front a moment later: isActive() tells when it has.
    bool activate(qint32 pid, const QString& windowTitle);
    // Whether the X input focus lies in that process's window (with that title, when not empty).
    bool isActive(qint32 pid, const QString& windowTitle);
    // The window manager's _NET_ACTIVE_WINDOW, else the top-level window that holds the input
    // focus; nullopt when there is no display.
    std::optional<FocusedWindow> focusedWindow();
    // WM_CLASS (instance and class names) of the process's topmost window; empty when it has none.
    QStringList windowClass(qint32 pid);

private:
    struct Connection;
    Connection* connection();
    bool isWanted(unsigned long window, qint32 pid, const QString& title);
    unsigned long focusedClient();
    // Top-level client windows, bottom to top: the window manager's list, else the root's children.
    std::vector<unsigned long> clientWindows(bool& managed);
    Connection* connection_ = nullptr;
    bool opened_ = false;
};
