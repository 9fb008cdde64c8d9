#pragma once

#include "platform/MainQueue.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <mutex>

// Time that moves only when the test says so. Worker threads read it when they post work.
class FakeClock final : public Clock {
public:
    QDateTime now() override
    {
        std::lock_guard guard(lock_);
        return now_;
    }
    void advance(double seconds)
    {
        std::lock_guard guard(lock_);
        now_ = now_.addMSecs(qint64(seconds * 1000.0));
    }
    void set(const QDateTime& time)
    {
        std::lock_guard guard(lock_);
        now_ = time;
    }

private:
    std::mutex lock_;
    QDateTime now_ = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
};

// A main queue whose work runs when the test drains it; delayed work runs once the fake clock
// has passed its time. Worker threads may post to it.
class FakeMainQueue final : public MainQueue {
public:
    explicit FakeMainQueue(FakeClock& clock) : clock_(clock) {}

    void post(std::function<void()> work) override { postAfter(0, std::move(work)); }
    void postAfter(double seconds, std::function<void()> work) override
    {
        const QDateTime at = clock_.now().addMSecs(qint64(seconds * 1000.0));
        std::lock_guard guard(lock_);
        pending_.append({at, std::move(work)});
    }

    // Runs everything that is due, including work that due work posts. Returns how many ran.
    int runDue()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard guard(lock_);
                auto due = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Item& item) { return item.at <= clock_.now(); });
                if (due == pending_.end())
                    return ran;
                work = std::move(due->work);
                pending_.erase(due);
            }
            work();
            ++ran;
        }
    }
    qsizetype pendingCount() const
    {
        std::lock_guard guard(lock_);
        return pending_.size();
    }

private:
    struct Item {
        QDateTime at;
        std::function<void()> work;
    };
    FakeClock& clock_;
    mutable std::mutex lock_;
    QList<Item> pending_;
};
