#pragma once

#include "platform/MainQueue.h"

#include <QList>

#include <mutex>

// Background work under the test's control.
//
// Queued (the default), a job waits until the test runs it with runPending(), on the test's own
// thread: logic that hands work to the background runs in an order the test sets, with no thread.
// Waiting for a job that has not run runs it there and then, as a real wait would see it end.
//
// With threads, every job gets a std::thread of its own at once, for jobs that block on a real
// service (the monitor's streams on the loopback server). Going, the background joins them.
class FakeBackground final : public Background {
public:
    enum class Mode { queued, threads };

    explicit FakeBackground(Mode mode = Mode::queued) : mode_(mode) {}
    ~FakeBackground() override;
    FakeBackground(const FakeBackground&) = delete;
    FakeBackground& operator=(const FakeBackground&) = delete;

    std::shared_ptr<Job> run(std::function<void()> work) override;

    // Queued: runs the waiting jobs in the order they were started, and those they start meanwhile.
    // Returns how many ran.
    int runPending();
    qsizetype pendingCount() const;
    // Threads: waits until every job started so far, and every job they start, has finished.
    void waitForAll();

private:
    class FakeJob;
    std::shared_ptr<FakeJob> takeFirst();

    const Mode mode_;
    mutable std::mutex lock_;
    QList<std::shared_ptr<FakeJob>> jobs_; // queued: those not run yet; threads: those not joined yet
};
