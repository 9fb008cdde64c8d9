#include "core/Libexec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Libexec {

QString find(const QString& programFolder, const QString& name)
{
    for (const char* relative : {".", "../libexec", SCRIVLO_LIBEXEC_FROM_BIN}) {
        const QFileInfo helper(QDir::cleanPath(programFolder + u'/' + QLatin1String(relative) + u'/' + name));
        if (helper.isFile() && helper.isExecutable())
            return helper.filePath();
    }
    return {};
}

QString path(const QString& name)
{
    // The running executable itself, not argv[0]: a program started through a link or by a bare
    // name still finds the helpers it was installed with.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return program.isEmpty() ? QString() : find(QFileInfo(program).path(), name);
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
