#pragma once

#include <QByteArray>
#include <QList>

#include <array>
#include <optional>

#include <sys/types.h>

// A helper program run as a child process. Going, it kills a child that is still running and reaps
// it, so that none is left behind, whatever way its caller left.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `arguments[0]` with `arguments` and this environment. `streams[i]` becomes the child's
    // descriptor i (standard input, output, error; -1 leaves ours); the child gets no other
    // descriptor of ours. 0, or the errno of the failure.
    int start(const QList<QByteArray>& arguments, std::array<int, 3> streams);

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // SIGKILL, when it still runs. Another thread may call it while the child runs.
    void kill() const;
    // Waits for the child to end (or, unless `block`, looks whether it has); its wait status once it
    // has ended, which ends this object's hold on it.
    std::optional<int> reap(bool block = true);

private:
    pid_t pid_ = -1;
};
