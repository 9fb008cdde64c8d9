#include "core/FileLog.h"

#include "core/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log keeps this much and one previous file of about the same size.
constexpr qint64 rotationSize = 10 * 1024 * 1024;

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

QString stamp(const QDateTime& moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

void log(const QString& message)
{
    const QByteArray line = (stamp(QDateTime::currentDateTime()) + u' ' + message + u'\n').toUtf8();
    const QString file = path();

    // One write per line on an O_APPEND descriptor: lines from several threads (and processes)
    // land whole and never overwrite each other.
    int fd = PrivateFiles::openForAppend(file);
    if (fd < 0)
        return;
    struct stat opened = {};
    if (::fstat(fd, &opened) == 0 && opened.st_size > 0 && opened.st_size + line.size() > rotationSize) {
        // The full file becomes the previous one and this line starts a new file. Writers rotate
        // one at a time; one that finds the name already taken by a new file just reopens.
        ::flock(fd, LOCK_EX);
        const QByteArray name = QFile::encodeName(file);
        struct stat current = {};
        if (::stat(name.constData(), &current) == 0 && current.st_ino == opened.st_ino &&
            current.st_dev == opened.st_dev)
            ::rename(name.constData(), (name + ".1").constData());
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = PrivateFiles::openForAppend(file);
        if (fd < 0)
            return;
    }
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

} // namespace FileLog
