#pragma once

#include <QDateTime>

#include <functional>

// Work handed to the main thread, now or after a delay.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Callable from any thread; `work` runs on the main thread on a later turn of its loop.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(double seconds, std::function<void()> work) = 0;
};

// Wall-clock time; every interval of the program is measured against it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() = 0;
};
