#include "core/scheduler.h"

#include <QDateTime>
#include <QTimer>

namespace app {

SystemScheduler::~SystemScheduler()
{
    qDeleteAll(timers_);
}

qint64 SystemScheduler::nowMicros() const
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

qint64 SystemScheduler::steadyMicros() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Scheduler::TimerId SystemScheduler::start(std::chrono::milliseconds delay,
                                          std::function<void()> callback)
{
    const TimerId id = ++lastId_;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, callback = std::move(callback)] {
        // The timer is gone from the table before the callback runs, so the callback may start
        // or cancel other timers freely.
        if (QTimer *fired = timers_.take(id))
            fired->deleteLater();
        callback();
    });
    timers_.insert(id, timer);
    timer->start(delay);
    return id;
}

void SystemScheduler::cancel(TimerId id)
{
    if (QTimer *timer = timers_.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

} // namespace app
