#include "core/FolderWatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t anyChange = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watch no longer follows the folder at its path.
constexpr uint32_t watchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

} // namespace

FolderWatch::FolderWatch(const QString& folder)
    : folder_(QFile::encodeName(folder)), descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    watch();
}

FolderWatch::~FolderWatch()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool FolderWatch::watch()
{
    if (descriptor_ >= 0 && watch_ < 0)
        watch_ = inotify_add_watch(descriptor_, folder_.constData(), anyChange);
    return watch_ >= 0;
}

void FolderWatch::forget()
{
    if (watch_ >= 0)
        inotify_rm_watch(descriptor_, watch_);
    watch_ = -1;
}

bool FolderWatch::changedSinceLastAsked()
{
    if (watch_ < 0) {
        watch(); // changes before the watch existed are unknown
        return true;
    }
    bool changed = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t length = ::read(descriptor_, events, sizeof events);
        if (length <= 0)
            break; // drained (EAGAIN), or an error: the next question tries again
        changed = true;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & watchLost)
                forget();
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return changed;
}
