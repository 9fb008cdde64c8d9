#include "core/Libexec.h"

#include "core/FileLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why another user could change `path` (a file or folder, links followed); empty when none could.
QString othersCanChange(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot check %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by other users").arg(path);
    return {};
}

} // namespace

namespace Libexec {

QString refusal(const QString& file)
{
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (canonical.isEmpty())
        return QStringLiteral("refusing to run %1: it does not exist").arg(file);
    // The folder it is found in decides what the name means; the file and its own folder, what runs.
    for (const QString& path : {QFileInfo(file).absolutePath(), QFileInfo(canonical).path(), canonical})
        if (const QString problem = othersCanChange(path); !problem.isEmpty())
            return QStringLiteral("refusing to run %1: %2").arg(file, problem);
    return {};
}

QString find(const QString& programFolder, const QString& name, QString* refused)
{
    for (const char* relative : {".", "../libexec", SCRIVLO_LIBEXEC_FROM_BIN}) {
        const QFileInfo helper(QDir::cleanPath(programFolder + u'/' + QLatin1String(relative) + u'/' + name));
        if (!helper.isFile() || !helper.isExecutable())
            continue;
        // Not the next place: a helper someone else could have put here stops the search.
        if (const QString problem = refusal(helper.filePath()); !problem.isEmpty()) {
            if (refused)
                *refused = problem;
            return {};
        }
        return helper.filePath();
    }
    return {};
}

QString path(const QString& name, QString* refused)
{
    // The running executable itself, not argv[0]: a program started through a link or by a bare
    // name still finds the helpers it was installed with.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return {};
    QString problem;
    const QString helper = find(QFileInfo(program).path(), name, &problem);
    if (!problem.isEmpty())
        FileLog::log(QStringLiteral("helper: ") + problem);
    if (refused)
        *refused = problem;
    return helper;
}

void holdRunningBuild()
{
    static const int held = [] {
        const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::flock(fd, LOCK_SH | LOCK_NB);
        return fd; // kept open to the end of the process
    }();
    (void)held;
}

bool isInUse(const QString& executable)
{
    const int fd = ::open(QFile::encodeName(executable).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

} // namespace Libexec
