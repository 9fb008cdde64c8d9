#pragma once

#include "platform/MainQueue.h"

// The main thread is the Qt GUI thread; work reaches it as queued calls on its event loop.
class QtMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
};

class SystemClock final : public Clock {
public:
    QDateTime now() override { return QDateTime::currentDateTime(); }
};
