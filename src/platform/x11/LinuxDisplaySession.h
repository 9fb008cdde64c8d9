#pragma once

#include "platform/DisplaySession.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The session from the environment Scrivlo was started in (XDG_SESSION_TYPE, WAYLAND_DISPLAY,
// XDG_CURRENT_DESKTOP); a process's display server from the peers of its Unix sockets: a Wayland
// socket in XDG_RUNTIME_DIR (Firefox also its wayland-proxy-PID) or an X socket. Toolkit names and
// accessibility attributes are the same either way, so nothing else tells.
class LinuxDisplaySession final : public DisplaySession {
public:
    LinuxDisplaySession();

    Kind kind() override { return kind_; }
    Backend backendOf(qint32 pid) override;

    static Kind kindFrom(const QString& sessionType, const QString& waylandDisplay,
                         const QString& currentDesktop);
    // The backend for the socket paths a process is connected to ("@/tmp/.X11-unix/X0" is abstract).
    static Backend backendFromPeers(const QStringList& peerPaths, const QString& waylandDisplay);
    // The paths of the listening sockets the process's Unix sockets are connected to.
    static QStringList peerPaths(qint32 pid);

private:
    struct Known {
        QByteArray startTime; // tells a reused pid from the process that had it
        Backend backend;
    };
    Kind kind_;
    QString waylandDisplay_;
    QHash<qint32, Known> known_;
};
