#include "platform/qt/QtBackground.h"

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
    pool_.start([job, work = std::move(work)]() mutable {
        work();
        work = nullptr; // what the work holds goes before a waiter hears that it has finished
        job->finish();
    });
    return job;
}
