#pragma once

#include <QString>

#include <dirent.h>
#include <unistd.h>

#include <memory>

// The update code works on file descriptors and folder streams, not paths, where a path could be
// swapped for a link between two calls: these own them.
namespace PosixFiles {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports an error (a write that did not reach the disk).
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

// "WHAT PATH: " and the text of errno, for a failure shown to the user.
QString systemError(const QString& what, const QString& path);

} // namespace PosixFiles
