#include "platform/qt/QtBackground.h"

#include "platform/qt/HandOver.h"

#include <QRunnable>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

class PooledJob final : public Background::Job {
public:
    bool finished() const override
    {
        std::lock_guard guard(lock_);
        return finished_;
    }
    void wait() override
    {
        std::unique_lock guard(lock_);
        ended_.wait(guard, [this] { return finished_; });
    }
    void finish()
    {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        ended_.notify_all();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable ended_;
    bool finished_ = false;
};

// One job as the pool runs it; the pool deletes it on its thread once it has run.
class PooledWork final : public QRunnable {
public:
    PooledWork(std::shared_ptr<PooledJob> job, std::function<void()> work)
        : job_(std::move(job)), work_(std::move(work))
    {
    }
    void run() override
    {
        HandOver::take(this);
        work_();
        work_ = nullptr; // what the work holds goes before a waiter hears that it has finished
        job_->finish();
    }

private:
    std::shared_ptr<PooledJob> job_;
    std::function<void()> work_;
};

} // namespace

QtBackground::QtBackground()
{
    // No job waits for another to end: a stream may run for a minute.
    pool_.setMaxThreadCount(std::numeric_limits<int>::max());
}

QtBackground::~QtBackground()
{
    pool_.waitForDone();
}

std::shared_ptr<Background::Job> QtBackground::run(std::function<void()> work)
{
    auto job = std::make_shared<PooledJob>();
    auto* pooled = new PooledWork(job, std::move(work));
    HandOver::send(pooled);
    pool_.start(pooled);
    return job;
}
