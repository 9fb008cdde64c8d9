#pragma once

#include "platform/Accessibility.h"
#include "platform/DisplaySession.h"
#include "platform/RunningApps.h"

#include <QHash>

#include <memory>

class X11WindowActivation;

// Running applications by process id, from /proc: the identifier is the Flatpak id when the
// process runs in a sandbox, else the well-known reverse-DNS id of a browser's executable, else
// the id of the desktop file that starts the executable. Names come from the application's
// accessible (its AT-SPI application), else the process name; the window class from its windows. Activation
// raises the process's window through EWMH (_NET_ACTIVE_WINDOW), or focuses it directly without a window
// manager; a window is active when it holds the X input focus, and the focused window is the active one of
// EWMH, or the one holding the input focus. While a Wayland-native window has focus XWayland knows
// none; then the application that holds the accessible focus stands for it (one window per process).
class LinuxRunningApps final : public RunningApps {
public:
    // `accessibility` answers the application names, `session` tells Wayland-native processes; either
    // may be null.
    explicit LinuxRunningApps(Accessibility* accessibility = nullptr, DisplaySession* session = nullptr);
    ~LinuxRunningApps() override;
    LinuxRunningApps(const LinuxRunningApps&) = delete;
    LinuxRunningApps& operator=(const LinuxRunningApps&) = delete;

    std::optional<RunningApp> application(qint32 pid) override;
    bool activate(qint32 pid, const QString& windowTitle) override;
    bool isActive(qint32 pid, const QString& windowTitle) override;
    std::optional<FocusedWindow> focusedWindow() override;
    qint32 ownPid() override;

    // The identifier for an executable's file name ("chromium" -> "org.chromium.Chromium"),
    // empty when none is known.
    static QString wellKnownIdentifier(const QString& executable);
    // The application id in a Flatpak's /.flatpak-info or its cgroup line, empty when none.
    static QString flatpakIdentifier(const QByteArray& flatpakInfo, const QByteArray& cgroup);

private:
    struct Known {
        QByteArray startTime; // tells a reused pid from the process that had it
        RunningApp app;
    };
    QString identifierOf(qint32 pid);
    QString desktopFileIdentifier(const QString& executable);

    Accessibility* accessibility_;
    DisplaySession* session_;
    std::unique_ptr<X11WindowActivation> activation_;
    QHash<qint32, Known> known_;
    QHash<QString, QString> desktopIds_; // executable -> desktop file id, loaded once
    bool desktopIdsLoaded_ = false;
};
