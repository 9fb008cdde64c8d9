#include "support/FakeBackground.h"

#include <algorithm>
#include <thread>

class FakeBackground::FakeJob final : public Background::Job {
public:
    FakeJob(std::function<void()> work, Mode mode) : work_(std::move(work)), mode_(mode)
    {
        if (mode_ == Mode::threads)
            thread_ = std::thread([this] { runHere(); });
    }
    ~FakeJob() override
    {
        if (mode_ == Mode::threads)
            wait();
    }

    bool finished() const override
    {
        std::lock_guard guard(lock_);
        return finished_;
    }

    void wait() override
    {
        if (mode_ == Mode::threads)
            std::call_once(joined_, [this] { thread_.join(); });
        else
            runHere();
    }

    // Runs the work unless it has run or is running. Returns whether it did.
    bool runHere()
    {
        std::function<void()> work;
        {
            std::lock_guard guard(lock_);
            work = std::exchange(work_, nullptr);
        }
        if (!work)
            return false;
        work();
        work = nullptr; // what the work holds goes before it counts as finished
        std::lock_guard guard(lock_);
        finished_ = true;
        return true;
    }

private:
    mutable std::mutex lock_;
    std::function<void()> work_;
    bool finished_ = false;
    const Mode mode_;
    std::thread thread_;
    std::once_flag joined_;
};

FakeBackground::~FakeBackground()
{
    if (mode_ == Mode::threads)
        waitForAll();
}

std::shared_ptr<Background::Job> FakeBackground::run(std::function<void()> work)
{
    auto job = std::make_shared<FakeJob>(std::move(work), mode_);
    std::lock_guard guard(lock_);
    jobs_.append(job);
    return job;
}

int FakeBackground::runPending()
{
    Q_ASSERT(mode_ == Mode::queued);
    int ran = 0;
    while (std::shared_ptr<FakeJob> job = takeFirst())
        ran += job->runHere();
    return ran;
}

qsizetype FakeBackground::pendingCount() const
{
    std::lock_guard guard(lock_);
    return std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->finished(); });
}

void FakeBackground::waitForAll()
{
    while (std::shared_ptr<FakeJob> job = takeFirst())
        job->wait();
}

std::shared_ptr<FakeBackground::FakeJob> FakeBackground::takeFirst()
{
    std::lock_guard guard(lock_);
    return jobs_.isEmpty() ? nullptr : jobs_.takeFirst();
}
