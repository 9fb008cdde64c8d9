#include "shell/FileLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTime>

namespace {

QMutex& pathLock()
{
    static QMutex lock;
    return lock;
}

QString& overridePath()
{
    static QString path;
    return path;
}

QString defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Scrivlo/Scrivlo.log");
}

} // namespace

namespace FileLog {

QString path()
{
    QMutexLocker locker(&pathLock());
    static const QString resolved = defaultPath();
    return overridePath().isEmpty() ? resolved : overridePath();
}

void setPathForTesting(const QString& file)
{
    QMutexLocker locker(&pathLock());
    overridePath() = file;
}

void log(const QString& message)
{
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + message + u'\n').toUtf8();
    const QString file = path();

    // One unbuffered write per line on an O_APPEND descriptor: lines from several threads (and
    // processes) land whole and never overwrite each other, without a lock of our own.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        // A fresh account has no ~/.local/state yet: create our folder once and try again.
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            return;
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
    }
    out.write(line);
}

} // namespace FileLog
