#include "core/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far deeper than anything Scrivlo writes; a bound for a tree someone else built.
constexpr int deepestFolder = 16;

// Sets the mode of the open file `fd` to `mode`; 1 when it changed.
int setMode(int fd, mode_t mode)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & 07777) == mode)
        return 0;
    return ::fchmod(fd, mode) == 0 ? 1 : 0;
}

// Everything is opened by name relative to its open folder and without following a link, so a
// link put in place of a file or folder (at any moment) is never what gets its mode changed.
int tightenBelow(int folder, int depth)
{
    int changed = setMode(folder, 0700);
    const int listing = ::dup(folder);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return changed;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isFolder = S_ISDIR(info.st_mode);
        if ((!isFolder && !S_ISREG(info.st_mode)) || (isFolder && depth >= deepestFolder))
            continue; // links, pipes, sockets: left as they are
        const int flags =
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
        const int fd = ::openat(folder, entry->d_name, flags);
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0) {
            if (S_ISDIR(opened.st_mode) && isFolder)
                changed += tightenBelow(fd, depth + 1);
            else if (S_ISREG(opened.st_mode) && !isFolder)
                changed += setMode(fd, 0600);
        }
        ::close(fd);
    }
    ::closedir(entries);
    return changed;
}

} // namespace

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

int tighten(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int changed = tightenBelow(fd, 0);
    ::close(fd);
    return changed;
}

} // namespace PrivateFiles
