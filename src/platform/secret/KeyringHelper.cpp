#include "platform/secret/KeyringHelper.h"

#include "core/ChildProcess.h"
#include "core/HelperWire.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An unlock prompt waits for the user, so a call may take long; a helper still running after this
// is given up.
constexpr std::chrono::minutes timeLimit(5);

void wipe(QByteArray& bytes)
{
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// What a stream of the helper said, up to `maxMessage` bytes; the buffer is reserved once so that
// no copy of a key is left behind by growing it.
struct Output {
    Output() { bytes.reserve(KeyringHelper::maxMessage); }
    ~Output() { wipe(bytes); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    QByteArray bytes;
    bool tooLong = false;
};

// The helper as a child process with its three standard streams connected to us. The destructor
// kills and reaps a child that is still running.
class Child {
public:
    ~Child()
    {
        for (int* fd : {&in_, &out_, &err_, &pidFd_})
            closeFd(*fd);
    }

    // 0, or the errno of the failure.
    int start(const QByteArray& program, const char* command, KeyItem item)
    {
        int in[2], out[2], err[2];
        // Standard input is a socket so that writing to a helper that quit fails instead of
        // raising SIGPIPE in this process.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
            return errno;
        in_ = in[0];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(in[1]);
            return error;
        }
        out_ = out[0];
        if (::pipe2(err, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(in[1]);
            ::close(out[1]);
            return error;
        }
        err_ = err[0];

        const int error = child_.start(
            {program, HelperWire::argument(KeyringHelper::wireVersion), command, keyItemName(item)},
            {in[1], out[1], err[1]});
        for (int fd : {in[1], out[1], err[1]})
            ::close(fd);
        if (error != 0)
            return error;
        // The child's end is waited for in the same poll as its output. (glibc 2.36's pidfd_open is
        // declared without C linkage, so the system call is made directly.)
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child_.pid(), 0));
        return pidFd_ < 0 ? errno : 0;
    }

    // Sends `input` and closes standard input, then reads both outputs until the child has exited
    // and closed them. False when that takes longer than the time limit.
    bool exchange(const QByteArray& input, Output& out, Output& err)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        qsizetype sent = 0;
        if (input.isEmpty())
            closeFd(in_);
        while (out_ >= 0 || err_ >= 0 || child_.running()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // A closed stream's entry has fd -1, which poll skips.
            pollfd fds[] = {{in_, POLLOUT, 0},
                            {out_, POLLIN, 0},
                            {err_, POLLIN, 0},
                            {child_.running() ? pidFd_ : -1, POLLIN, 0}};
            if (::poll(fds, std::size(fds), static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
            if (fds[0].revents)
                send(input, sent);
            if (fds[1].revents)
                drain(out_, out);
            if (fds[2].revents)
                drain(err_, err);
            if (fds[3].revents)
                status_ = child_.reap(false).value_or(status_);
        }
        closeFd(in_);
        return true;
    }

    // The wait status of the child, once exchange() is over.
    int status() const { return status_; }

private:
    void send(const QByteArray& input, qsizetype& sent)
    {
        const ssize_t n = ::send(in_, input.constData() + sent, static_cast<size_t>(input.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += n;
        // A helper that stops reading says why in its exit status.
        if (sent == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
            closeFd(in_);
    }

    static void drain(int& fd, Output& output)
    {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0 && output.bytes.size() + n <= KeyringHelper::maxMessage)
            output.bytes.append(chunk, n);
        else if (n > 0)
            output.tooLong = true;
        else if (n == 0 || errno != EINTR)
            closeFd(fd);
        explicit_bzero(chunk, sizeof chunk);
    }

    ChildProcess child_;
    int in_ = -1, out_ = -1, err_ = -1, pidFd_ = -1;
    int status_ = 0;
};

// The reason the helper gave: the last line it wrote to standard error (GLib may warn before it).
QString reasonIn(const QByteArray& err)
{
    const QStringList lines = QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

// Runs `program command item` with `input` on its standard input and its answer gathered in `out`.
// The failure when it did not exit with status 0; empty when it did.
QString runHelper(const QString& program, const char* command, KeyItem item, const QByteArray& input,
                  Output& out)
{
    if (program.isEmpty())
        return QStringLiteral("the keyring helper scrivlo-keyring is not installed with Scrivlo");
    Child child;
    if (const int error = child.start(program.toLocal8Bit(), command, item); error != 0)
        return QStringLiteral("cannot start the keyring helper %1: %2")
            .arg(program, QString::fromLocal8Bit(std::strerror(error)));
    Output err;
    if (!child.exchange(input, out, err))
        return QStringLiteral("the keyring helper did not finish within %1 minutes").arg(timeLimit.count());
    const int status = child.status();
    if (WIFSIGNALED(status))
        return QStringLiteral("the keyring helper was killed by signal %1").arg(WTERMSIG(status));
    // An answer of another build is never read as one of ours.
    if (WEXITSTATUS(status) == HelperWire::mismatchStatus ||
        !HelperWire::takeGreeting(out.bytes, KeyringHelper::wireVersion).agreed)
        return HelperWire::mismatchError(QStringLiteral("The keyring helper ") + program);
    if (WEXITSTATUS(status) == 0)
        return {};
    const QString reason = reasonIn(err.bytes);
    return reason.isEmpty()
               ? QStringLiteral("the keyring helper failed with exit status %1").arg(WEXITSTATUS(status))
               : reason;
}

QString notUnderstood()
{
    return QStringLiteral("the keyring helper's answer was not understood");
}

} // namespace

KeyringHelper::KeyringHelper(QString program, KeyItem item) : program_(std::move(program)), item_(item)
{
}

Keyring::Read KeyringHelper::readKey()
{
    Output answer;
    if (const QString failure = runHelper(program_, "read", item_, QByteArray(), answer); !failure.isEmpty())
        return {false, QString(), failure};
    const QByteArrayView out = answer.bytes;
    const QByteArrayView key = out.sliced(std::min(out.size(), qsizetype(sizeof keyLine) - 1));
    if (!answer.tooLong && out == QByteArrayView(noKeyLine))
        return {true, QString(), QString()};
    if (!answer.tooLong && out.startsWith(keyLine) && !key.isEmpty() && key.isValidUtf8())
        return {true, QString::fromUtf8(key), QString()};
    // Anything else is a failure, never "no key": the settings would show the stored key as gone.
    return {false, QString(), notUnderstood()};
}

bool KeyringHelper::writeKey(const QString& key, QString* error)
{
    QByteArray utf8 = key.toUtf8();
    Output answer;
    QString failure = runHelper(program_, "write", item_, utf8, answer);
    wipe(utf8);
    const char* confirmation = key.isEmpty() ? removedLine : storedLine;
    if (failure.isEmpty() && (answer.tooLong || answer.bytes != confirmation))
        failure = notUnderstood();
    if (failure.isEmpty())
        return true;
    if (error)
        *error = failure;
    return false;
}
