#include "shell/SingleInstance.h"

#include "core/AppSettings.h"
#include "core/FileLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace {

const QByteArray openSettingsRequest = "open-settings\n";
constexpr qint64 longestRequest = 64;

QString baseName(const QString& folder, const QString& settingsFile)
{
    const QString file = settingsFile.isEmpty() ? AppSettings::defaultFile() : settingsFile;
    const QByteArray tag = QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    return folder + QStringLiteral("/scrivlo-") + QString::fromLatin1(tag);
}

} // namespace

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    // Without a runtime folder, a private one in the temporary folder.
    const QString fallback = QDir::tempPath() + QStringLiteral("/scrivlo-%1").arg(getuid());
    QDir().mkpath(fallback);
    QFile::setPermissions(fallback, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return fallback;
}

SingleInstance::SingleInstance(const QString& folder, const QString& settingsFile, QObject* parent)
    : QObject(parent), base_(baseName(folder, settingsFile)), lock_(base_ + QStringLiteral(".lock"))
{
    lock_.setStaleLockTime(0); // a lock is stale only when its process is gone
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection())
            serve(socket);
    });
}

QString SingleInstance::socketPath() const
{
    return base_ + QStringLiteral(".sock");
}

bool SingleInstance::claim(int retryForMs)
{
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
    // Holding the lock proves no other instance listens: a socket left behind is stale.
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath()))
        FileLog::log(QStringLiteral("single instance: cannot listen: ") + server_.errorString());
    return true;
}

void SingleInstance::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > longestRequest)
                socket->abort();
            return;
        }
        const QByteArray request = socket->readLine(longestRequest);
        if (request == openSettingsRequest)
            Q_EMIT settingsRequested();
        socket->disconnectFromServer();
    });
}

bool SingleInstance::askRunningToOpenSettings(int timeoutMs)
{
    // The running instance may have taken the lock a moment ago and not be listening yet. This
    // runs before any window exists, so waiting here holds up nothing on screen.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(qMin<qint64>(deadline.remainingTime(), 1000)))) {
            socket.write(openSettingsRequest);
            const bool sent = socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 100)));
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(200);
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}
