#include "platform/x11/LinuxDisplaySession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Field 22 of /proc/PID/stat, after the parenthesised command name (which may hold spaces).
QByteArray startTime(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

struct UnixSocket {
    QString path; // the bound path, "@name" for the abstract namespace; empty when unbound
    quint32 peer = 0;
};

// Every Unix socket of the machine by inode, with its path and peer, from the kernel's socket
// diagnostics (what `ss -x` reads): a client socket has no path, its peer (the server's accepted
// socket) carries the listening path.
// The kernel's netlink macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
QHash<quint32, UnixSocket> unixSockets()
{
    QHash<quint32, UnixSocket> sockets;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return sockets;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    if (::send(fd, &query, sizeof(query), 0) != ssize_t(sizeof(query))) {
        ::close(fd);
        return sockets;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        int left = int(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            UnixSocket& socket = sockets[message->udiag_ino];
            int attributesLeft = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message + 1));
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                const char* data = static_cast<const char*>(RTA_DATA(attribute));
                const int length = int(RTA_PAYLOAD(attribute));
                if (attribute->rta_type == UNIX_DIAG_NAME && length > 0) {
                    socket.path = data[0] == '\0'
                                      ? QLatin1Char('@') + QString::fromLocal8Bit(data + 1, length - 1)
                                      : QString::fromLocal8Bit(data, int(::strnlen(data, size_t(length))));
                } else if (attribute->rta_type == UNIX_DIAG_PEER && length >= int(sizeof(quint32))) {
                    std::memcpy(&socket.peer, data, sizeof(quint32));
                }
            }
        }
    }
    ::close(fd);
    return sockets;
}
#pragma GCC diagnostic pop

} // namespace

QStringList LinuxDisplaySession::peerPaths(qint32 pid)
{
    const QHash<quint32, UnixSocket> sockets = unixSockets();
    QStringList paths;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QFile::symLinkTarget(fds + u'/' + fd);
        // symLinkTarget makes the target absolute: ".../socket:[12345]"
        const qsizetype at = link.lastIndexOf(QStringLiteral("socket:["));
        if (at < 0)
            continue;
        bool ok = false;
        const quint32 inode = link.mid(at + 8).chopped(1).toUInt(&ok);
        const auto socket = sockets.constFind(inode);
        if (!ok || socket == sockets.constEnd() || !socket->peer)
            continue;
        const auto peer = sockets.constFind(socket->peer);
        if (peer != sockets.constEnd() && !peer->path.isEmpty())
            paths.append(peer->path);
    }
    return paths;
}

LinuxDisplaySession::LinuxDisplaySession()
    : kind_(kindFrom(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                     qEnvironmentVariable("XDG_CURRENT_DESKTOP"))),
      waylandDisplay_(qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0")))
{
}

DisplaySession::Kind LinuxDisplaySession::kindFrom(const QString& sessionType, const QString& waylandDisplay,
                                                   const QString& currentDesktop)
{
    if (sessionType != QStringLiteral("wayland") &&
        (waylandDisplay.isEmpty() || sessionType == QStringLiteral("x11")))
        return Kind::x11;
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return Kind::gnomeWayland;
    if (desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return Kind::kdeWayland;
    return Kind::otherWayland;
}

DisplaySession::Backend LinuxDisplaySession::backendFromPeers(const QStringList& peerPaths,
                                                              const QString& waylandDisplay)
{
    const QString displayName = QFileInfo(waylandDisplay).fileName();
    bool x11 = false;
    for (const QString& path : peerPaths) {
        const QString name = QFileInfo(path).fileName();
        if (name == displayName || name.startsWith(QStringLiteral("wayland-")))
            return Backend::wayland; // a Wayland-native program may still talk to XWayland
        if (path.contains(QStringLiteral("/.X11-unix/X")))
            x11 = true;
    }
    return x11 ? Backend::x11 : Backend::unknown;
}

DisplaySession::Backend LinuxDisplaySession::backendOf(qint32 pid)
{
    if (pid <= 0)
        return Backend::unknown;
    if (kind_ == Kind::x11)
        return Backend::x11;
    const QByteArray started = startTime(pid);
    if (const auto known = known_.constFind(pid); known != known_.constEnd() && known->startTime == started)
        return known->backend;
    const Backend backend = backendFromPeers(peerPaths(pid), waylandDisplay_);
    // A process that has not connected yet is asked again later.
    if (backend != Backend::unknown)
        known_.insert(pid, Known{started, backend});
    return backend;
}
