#include "shell/SingleInstance.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray openSettingsRequest = "open-settings\n";
const QByteArray relaunchRequest = "relaunch\n";
constexpr qsizetype longestRequest = 64;

QString baseName(const QString& folder, const QString& settingsFile)
{
    const QString file = settingsFile.isEmpty() ? AppSettings::defaultFile() : settingsFile;
    const QByteArray tag = QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    return folder + QStringLiteral("/scrivlo-") + QString::fromLatin1(tag);
}

// The socket's address; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray native = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return true;
}

// Only this user's own programs may ask: the folder is private, and the peer is checked too.
bool callerIsThisUser(int caller)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(caller, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why `folder` cannot hold the lock and socket: empty when it is a folder of this user's (not a
// link) that no one else may enter. Created 0700 when missing; one that exists is never changed.
QString whyNotPrivate(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create ") + folder + QStringLiteral(": ") + systemError();
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot check ") + folder + QStringLiteral(": ") + systemError();
    if (S_ISLNK(info.st_mode))
        return folder + QStringLiteral(" is a link");
    if (!S_ISDIR(info.st_mode))
        return folder + QStringLiteral(" is not a folder");
    if (info.st_uid != getuid())
        return folder + QStringLiteral(" belongs to another user (uid %1)").arg(info.st_uid);
    if (info.st_mode & 077)
        return folder + QStringLiteral(" is open to other users (mode %1)")
                            .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    // Without a runtime folder, a private one in the temporary folder, whose name anyone could
    // have taken first.
    const QString fallback = QDir::tempPath() + QStringLiteral("/scrivlo-%1").arg(getuid());
    if (const QString problem = whyNotPrivate(fallback); !problem.isEmpty()) {
        FileLog::log(QStringLiteral("single instance: refusing ") + fallback + QStringLiteral(": ") +
                     problem + QStringLiteral("; running without the single-instance guard"));
        return {};
    }
    return fallback;
}

SingleInstance::SingleInstance(const QString& folder, const QString& settingsFile, QObject* parent)
    : QObject(parent), base_(folder.isEmpty() ? QString() : baseName(folder, settingsFile)),
      lock_(base_ + QStringLiteral(".lock"))
{
    lock_.setStaleLockTime(0); // a lock is stale only when its process is gone
}

SingleInstance::~SingleInstance()
{
    listening_.reset();
    for (const int caller : callers_)
        ::close(caller);
    if (listener_ >= 0) {
        ::close(listener_);
        QFile::remove(socketPath());
    }
}

QString SingleInstance::socketPath() const
{
    return base_.isEmpty() ? QString() : base_ + QStringLiteral(".sock");
}

bool SingleInstance::claim(int retryForMs)
{
    if (base_.isEmpty())
        return true; // no folder to guard in: run unguarded rather than not at all
    // Runs before any window exists, so waiting here holds up nothing on screen.
    const QDeadlineTimer deadline(retryForMs);
    while (!lock_.tryLock(0)) {
        if (lock_.error() == QLockFile::LockFailedError) {
            if (deadline.hasExpired())
                return false; // another instance holds it
            QThread::msleep(100);
            continue;
        }
        // The folder refuses the lock file: run unguarded rather than not at all.
        FileLog::log(QStringLiteral("single instance: cannot create the lock file in ") +
                     QFileInfo(socketPath()).absolutePath());
        return true;
    }
    listen();
    return true;
}

void SingleInstance::listen()
{
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) {
        FileLog::log(QStringLiteral("single instance: cannot listen: the path is too long: ") + socketPath());
        return;
    }
    // Holding the lock proves no other instance listens: a socket left behind is stale.
    ::unlink(address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener, 8) != 0) {
        FileLog::log(QStringLiteral("single instance: cannot listen: ") + systemError());
        if (listener >= 0)
            ::close(listener);
        return;
    }
    listener_ = listener;
    listening_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    connect(listening_.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptCallers);
}

void SingleInstance::acceptCallers()
{
    while (callers_.size() < size_t(maxCallers)) {
        const int caller = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (caller >= 0) {
            if (callerIsThisUser(caller))
                serve(caller);
            else
                ::close(caller);
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The caller stays queued and the socket readable: wait rather than spin on it.
            listening_->setEnabled(false);
            QTimer::singleShot(callerTimeoutMs, this, &SingleInstance::resumeAccepting);
        }
        return; // none left (or one that gave up before we got to it)
    }
    // The rest wait in the queue until a caller is done with.
    listening_->setEnabled(false);
}

void SingleInstance::resumeAccepting()
{
    if (listening_)
        listening_->setEnabled(true);
}

void SingleInstance::serve(int caller)
{
    // Each caller writes one short line; it is read as it arrives, and the caller is closed once
    // the line is in, the caller hangs up, it writes more than a request or its time is up.
    callers_.insert(caller);
    auto* readable = new QSocketNotifier(caller, QSocketNotifier::Read, this);
    auto* timeout = new QTimer(readable);
    auto received = std::make_shared<QByteArray>();
    const auto done = [this, readable, timeout, caller] {
        timeout->stop();
        readable->setEnabled(false);
        readable->deleteLater();
        ::close(caller);
        callers_.erase(caller);
        resumeAccepting();
    };
    connect(readable, &QSocketNotifier::activated, this, [this, caller, received, done] {
        if (readRequest(caller, *received))
            done();
    });
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, done);
    timeout->start(callerTimeoutMs);
}

bool SingleInstance::readRequest(int caller, QByteArray& received)
{
    char buffer[longestRequest];
    const ssize_t count = ::recv(caller, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (count <= 0)
        return true;
    received.append(buffer, count);
    const qsizetype end = received.indexOf('\n');
    if (end < 0)
        return received.size() > longestRequest; // the rest of the line may still be on its way
    if (received.left(end + 1) == openSettingsRequest)
        Q_EMIT settingsRequested();
    else if (received.left(end + 1) == relaunchRequest)
        Q_EMIT relaunchRequested();
    return true;
}

bool SingleInstance::askRunningToOpenSettings(int timeoutMs)
{
    return ask(openSettingsRequest, timeoutMs);
}

bool SingleInstance::askRunningToRelaunch(int timeoutMs)
{
    return ask(relaunchRequest, timeoutMs);
}

bool SingleInstance::ask(const QByteArray& request, int timeoutMs)
{
    sockaddr_un address;
    if (!addressOf(socketPath(), address))
        return false;
    // The running instance may have taken the lock a moment ago and not be listening yet. This
    // runs before any window exists, so waiting here holds up nothing on screen.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            return false;
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const bool sent =
                ::send(socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
            ::close(socket);
            return sent;
        }
        ::close(socket);
        QThread::msleep(50);
    }
    return false;
}
