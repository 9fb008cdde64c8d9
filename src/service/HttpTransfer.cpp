#include "service/HttpTransfer.h"

#include "core/ChildProcess.h"
#include "core/HelperWire.h"
#include "core/Libexec.h"
#include "service/HttpWire.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

void Cancellation::cancel()
{
    cancelled_ = true;
    std::lock_guard guard(lock_);
    if (wake_)
        wake_();
}

void Cancellation::setWaker(std::function<void()> wake)
{
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
}

namespace {

QMutex helperLock;
QString helperOverride; // tests

QString helperPath()
{
    QMutexLocker guard(&helperLock);
    return helperOverride.isEmpty() ? Libexec::path(QStringLiteral("scrivlo-http")) : helperOverride;
}

QString systemError(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A helper is started ahead for the next transfer whenever one ends: loading libcurl and the
// libraries it brings is most of what starting a transfer costs, and requests come in runs while the
// user types. The spare waits `spareWait` for its request and then ends on its own, so that at rest
// no helper is left; it is taken only while well inside that time, never as it ends.
constexpr std::chrono::milliseconds spareWait{5000};
constexpr std::chrono::milliseconds spareUsable{3000};

// The helper process and our end of the socket it talks over. Going, it kills a helper that is
// still running (which closes its connection) and reaps it.
class Helper {
public:
    ~Helper()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // `waitMs`: how long the helper waits for its request before it ends unused; 0: for ever.
    QString start(const QString& program, int waitMs = 0)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return systemError("cannot connect to the HTTP helper");
        fd_ = ends[0];
        program_ = program;
        started_ = std::chrono::steady_clock::now();
        const QByteArray path = QFile::encodeName(program);
        QList<QByteArray> arguments{path, HelperWire::argument(HttpWire::version)};
        if (waitMs > 0)
            arguments << "--wait-ms" << QByteArray::number(waitMs);
        const int failed = child_.start(arguments, {ends[1], ends[1], -1});
        ::close(ends[1]);
        errno = failed;
        return failed == 0 ? QString() : systemError(("cannot start " + path).constData());
    }

    int fd() const { return fd_; }
    void stop() const { child_.kill(); }

    // A spare still waiting for its request, of `program`, and young enough to be taken.
    bool usableFor(const QString& program)
    {
        return program == program_ && std::chrono::steady_clock::now() - started_ < spareUsable &&
               child_.running() && !child_.reap(false);
    }

    // Waits for the helper to end; how it ended, for an error text.
    QString ended()
    {
        const std::optional<int> status = child_.reap();
        if (!status)
            return {};
        if (WIFSIGNALED(*status))
            return QStringLiteral("killed by signal %1").arg(WTERMSIG(*status));
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(*status));
    }

private:
    ChildProcess child_;
    int fd_ = -1;
    QString program_;
    std::chrono::steady_clock::time_point started_;
};

std::mutex spareLock;
std::unique_ptr<Helper> spareHelper; // under spareLock

// The spare when it can serve `program`, else a helper started now (null and `error` set when
// that fails). A spare that cannot serve is ended here.
std::unique_ptr<Helper> helperFor(const QString& program, QString& error)
{
    std::unique_ptr<Helper> helper;
    {
        std::lock_guard guard(spareLock);
        helper = std::move(spareHelper);
    }
    if (helper && helper->usableFor(program))
        return helper;
    helper = std::make_unique<Helper>();
    error = helper->start(program);
    return error.isEmpty() ? std::move(helper) : nullptr;
}

// Starts the spare for the next transfer; one that cannot start leaves none (the next transfer
// starts its own and reports why that fails). The helper dies with the thread that started it
// (PR_SET_PDEATHSIG follows the thread): the background pool's threads outlive a spare's wait, and
// a spare whose thread ended first is found ended and not taken.
void startSpare(const QString& program)
{
    auto spare = std::make_unique<Helper>();
    if (!spare->start(program, int(spareWait.count())).isEmpty())
        return;
    std::lock_guard guard(spareLock);
    std::swap(spare, spareHelper); // one left there goes with `spare`, once the lock is released
}

bool sendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The helper's own error text goes to the user and the log: one line of printable characters, of
// a length that fits both. Whatever sent it (a confused libcurl, a server's reason phrase, a
// helper gone wrong) cannot draw on a terminal or forge log lines.
constexpr qsizetype helperTextLimit = 300;

QString cleanedHelperText(const QString& text)
{
    QString line;
    for (const QChar c : QStringView(text).first(std::min(text.size(), helperTextLimit + 1))) {
        const QChar::Category category = c.category();
        const bool unprintable = category == QChar::Other_Control || category == QChar::Other_Format ||
                                 category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        line += unprintable ? u' ' : c;
    }
    if (line.size() > helperTextLimit) {
        line.truncate(helperTextLimit);
        if (line.back().isHighSurrogate())
            line.chop(1);
        line += u'\u2026';
    }
    return line;
}

HttpOutcome transportError(const QString& error, long status = 0)
{
    return {HttpOutcome::Result::transportError, status, error};
}

} // namespace

void setHttpHelperForTesting(const QString& program)
{
    {
        QMutexLocker guard(&helperLock);
        helperOverride = program;
    }
    std::unique_ptr<Helper> spare;
    std::lock_guard guard(spareLock);
    std::swap(spare, spareHelper);
}

HttpOutcome performHttp(const HttpRequest& request, const std::function<bool(long, QByteArrayView)>& onBody,
                        Cancellation* cancellation)
{
    const QString program = helperPath();
    if (program.isEmpty())
        return transportError(QStringLiteral("cannot find scrivlo-http, the program's HTTP helper"));
    QString startError;
    const std::unique_ptr<Helper> started = helperFor(program, startError);
    if (!started)
        return transportError(startError);
    Helper& helper = *started;
    if (cancellation)
        cancellation->setWaker([&helper] { helper.stop(); });
    // The request goes first and whole: the helper reads it to its end before it answers.
    const bool sent =
        sendAll(helper.fd(), HttpWire::encodeRequest(request)) && ::shutdown(helper.fd(), SHUT_WR) == 0;

    // The idle rule is the caller's: only it knows what counts as progress (whole lines, events).
    using Clock = std::chrono::steady_clock;
    quint64 bytes = 0;
    const auto progressCount = [&] { return request.progress ? request.progress() : bytes; };
    quint64 lastCount = progressCount();
    Clock::time_point lastProgress = Clock::now();
    const auto idleLimit = std::chrono::seconds(request.idleTimeoutSeconds);

    HttpWire::FrameReader reader;
    QByteArray greeting; // what came before the frames, until the helper's greeting is complete
    HelperWire::Greeting agreement;
    std::optional<HttpOutcome> end;
    long status = 0;
    bool stopped = false;
    bool idle = false;
    bool lost = !sent;
    char buffer[64 * 1024];
    while (!lost && !end && !stopped) {
        if (cancellation && cancellation->isCancelled())
            break;
        if (const quint64 count = progressCount(); count != lastCount) {
            lastCount = count;
            lastProgress = Clock::now();
        } else if (request.idleTimeoutSeconds > 0 && Clock::now() - lastProgress > idleLimit) {
            idle = true;
            break;
        }
        pollfd wait{helper.fd(), POLLIN, 0};
        if (::poll(&wait, 1, 250) <= 0)
            continue;
        const ssize_t n = ::read(helper.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lost = true;
            break;
        }
        bytes += quint64(n);
        if (!agreement.complete) {
            greeting.append(buffer, n);
            agreement = HelperWire::takeGreeting(greeting, HttpWire::version);
            if (!agreement.complete)
                continue;
            if (!agreement.agreed)
                break;
            reader.feed(greeting);
        } else
            reader.feed(QByteArrayView(buffer, n));
        while (std::optional<HttpWire::Frame> frame = reader.next()) {
            status = frame->status;
            if (frame->kind == HttpWire::Frame::Kind::end) {
                end = frame->outcome;
                break;
            }
            if (!onBody(frame->status, frame->piece)) {
                stopped = true;
                break;
            }
        }
        if (reader.broken())
            break;
    }
    if (cancellation)
        cancellation->setWaker({});
    helper.stop(); // unless it has ended already: a transfer left early closes its connection with it
    const QString howItEnded = helper.ended();
    startSpare(program);

    if (cancellation && cancellation->isCancelled())
        return {HttpOutcome::Result::cancelled, status, {}};
    if (stopped)
        return {HttpOutcome::Result::stopped, status, {}};
    if (idle)
        return transportError(
            QStringLiteral("Timed out: nothing new for %1 seconds").arg(request.idleTimeoutSeconds), status);
    if ((agreement.complete && !agreement.agreed) ||
        howItEnded == QStringLiteral("exit status %1").arg(HelperWire::mismatchStatus))
        return transportError(HelperWire::mismatchError(QStringLiteral("The HTTP helper ") + program),
                              status);
    // Only this side stops a transfer: a helper that says it stopped is as wrong as one that garbles.
    if (reader.broken() || (end && end->result == HttpOutcome::Result::stopped))
        return transportError(QStringLiteral("the HTTP helper answered garbage"), status);
    if (!end)
        return transportError(
            QStringLiteral("the HTTP helper stopped without an answer (") + howItEnded + u')', status);
    end->error = cleanedHelperText(end->error);
    return *end;
}
