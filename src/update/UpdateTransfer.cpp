#include "update/UpdateTransfer.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex registryLock;
std::set<Cancellation*> running;
bool quitting = false;
std::optional<TransferLimits> testLimits;

// Watches one transfer from its own thread and cancels it when it is out of time or too slow.
class Watchdog {
public:
    Watchdog(const TransferLimits& limits, Cancellation& cancellation)
        : limits_(limits), cancellation_(cancellation), thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void received(qint64 bytes)
    {
        std::lock_guard guard(lock_);
        windowBytes_ += bytes;
    }
    QString reason() const
    {
        std::lock_guard guard(lock_);
        return reason_;
    }

private:
    void watch()
    {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::seconds(limits_.deadlineSeconds);
        const auto window = std::chrono::seconds(limits_.rateWindowSeconds);
        Clock::time_point windowStart = start;
        std::unique_lock guard(lock_);
        while (!done_) {
            Clock::time_point next = deadline;
            if (limits_.minBytesPerSecond > 0)
                next = std::min(next, windowStart + window);
            wake_.wait_until(guard, next, [this] { return done_; });
            if (done_)
                return;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                reason_ = QStringLiteral("took longer than %1 seconds").arg(limits_.deadlineSeconds);
                break;
            }
            if (limits_.minBytesPerSecond > 0 && now >= windowStart + window) {
                if (windowBytes_ < qint64(limits_.minBytesPerSecond) * limits_.rateWindowSeconds) {
                    reason_ = QStringLiteral("slower than %1 bytes a second").arg(limits_.minBytesPerSecond);
                    break;
                }
                windowStart = now;
                windowBytes_ = 0;
            }
        }
        guard.unlock();
        cancellation_.cancel();
    }

    const TransferLimits limits_;
    Cancellation& cancellation_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    qint64 windowBytes_ = 0;
    QString reason_;
    std::thread thread_;
};

} // namespace

namespace UpdateTransfer {

HttpOutcome perform(const HttpRequest& request, const TransferLimits& givenLimits,
                    const std::function<bool(long status, QByteArrayView piece)>& onBody)
{
    Cancellation cancellation;
    TransferLimits limits = givenLimits;
    {
        std::lock_guard guard(registryLock);
        if (quitting) {
            HttpOutcome outcome;
            outcome.result = HttpOutcome::Result::transportError;
            outcome.error = QStringLiteral("cancelled");
            return outcome;
        }
        if (testLimits)
            limits = *testLimits;
        running.insert(&cancellation);
    }
    HttpOutcome outcome;
    QString reason;
    {
        Watchdog watchdog(limits, cancellation);
        outcome = performHttp(
            request,
            [&](long status, QByteArrayView piece) {
                watchdog.received(piece.size());
                return onBody(status, piece);
            },
            &cancellation);
        {
            std::lock_guard guard(registryLock);
            running.erase(&cancellation);
        }
        reason = watchdog.reason();
    }
    if (outcome.result == HttpOutcome::Result::cancelled) {
        outcome.result = HttpOutcome::Result::transportError;
        outcome.error = reason.isEmpty() ? QStringLiteral("cancelled") : reason;
    }
    return outcome;
}

void cancelAll()
{
    std::lock_guard guard(registryLock);
    quitting = true;
    for (Cancellation* cancellation : running)
        cancellation->cancel();
}

void setLimitsForTesting(std::optional<TransferLimits> limits)
{
    std::lock_guard guard(registryLock);
    testLimits = limits;
}

void resumeForTesting()
{
    std::lock_guard guard(registryLock);
    quitting = false;
}

} // namespace UpdateTransfer
