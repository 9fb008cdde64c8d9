#pragma once

#include "platform/MainQueue.h"

#include <QThreadPool>

// Jobs on a pool of threads of its own, as large as the jobs need: a thread that has finished its
// job takes the next one, and a job that finds none idle gets a new one. Going, it waits for the
// jobs still running.
class QtBackground final : public Background {
public:
    QtBackground();
    ~QtBackground() override;

    std::shared_ptr<Job> run(std::function<void()> work) override;

private:
    QThreadPool pool_;
};
