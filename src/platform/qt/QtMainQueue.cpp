#include "platform/qt/QtMainQueue.h"

#include "platform/qt/HandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// A posted event of our own rather than a queued call, so that the item can be announced to
// ThreadSanitizer once it is made and before Qt queues it.
class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::function<void()> work) : QEvent(type()), work_(std::move(work)) {}
    ~WorkEvent() override { HandOver::take(this); } // also when Qt drops it undelivered

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    void run()
    {
        HandOver::take(this);
        work_();
    }

private:
    std::function<void()> work_;
};

class WorkReceiver final : public QObject {
protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == WorkEvent::type())
            static_cast<WorkEvent*>(event)->run();
    }
};

// Made by whichever thread posts first, then handed to the main thread for good.
QObject& receiver()
{
    static QObject* const object = [] {
        auto* made = new WorkReceiver;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *object;
}

} // namespace

void QtMainQueue::post(std::function<void()> work)
{
    auto* event = new WorkEvent(std::move(work));
    HandOver::send(event);
    QCoreApplication::postEvent(&receiver(), event);
}

void QtMainQueue::postAfter(double seconds, std::function<void()> work)
{
    const int ms = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
    // The timer must be started by the main thread, so hop there first.
    post([ms, work = std::move(work)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
    });
}
