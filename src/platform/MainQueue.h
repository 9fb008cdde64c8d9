#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

// Work handed to the main thread, now or after a delay.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Callable from any thread; `work` runs on the main thread on a later turn of its loop.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(double seconds, std::function<void()> work) = 0;
};

// The main queue as one object uses it: what the object posts is dropped once the object is gone.
// A member of its object, made and destroyed with it; posting through it from another thread is
// safe while the object lives, so an object whose jobs post here waits for them when it goes.
class OwnedPosts {
public:
    explicit OwnedPosts(MainQueue& queue) : queue_(queue) {}
    OwnedPosts(const OwnedPosts&) = delete;
    OwnedPosts& operator=(const OwnedPosts&) = delete;

    void post(std::function<void()> work)
    {
        queue_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
            if (alive.lock())
                work();
        });
    }

private:
    MainQueue& queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Work handed off the main thread. Every job starts at once on a thread of its own: one that blocks
// for long (a model stream, a download, a keyring prompt) holds up no other. Results go back
// through the main queue.
class Background {
public:
    class Job {
    public:
        virtual ~Job() = default;
        // The work has returned and released what it held; what it posted may still be queued.
        virtual bool finished() const = 0;
        // Blocks until the work has finished.
        virtual void wait() = 0;
    };

    virtual ~Background() = default;
    // Callable from any thread.
    virtual std::shared_ptr<Job> run(std::function<void()> work) = 0;
};

// Wall-clock time; every interval of the program is measured against it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() = 0;
};
