#include "core/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

bool makeFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makeFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

int openForAppend(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0 && errno == ENOENT && makeFolder(QFileInfo(file).path()))
        fd = ::open(name.constData(), flags, 0600);
    return fd;
}

bool createFile(const QString& file)
{
    const int fd = openForAppend(file);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace PrivateFiles
