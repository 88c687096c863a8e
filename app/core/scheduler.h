#pragma once

#include <QHash>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace app {

// Timers and the clock, behind one interface so that tests can run minutes of waiting in
// milliseconds. Every timer is one-shot and runs its callback on the event loop's thread.
class Scheduler
{
public:
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    // Microseconds since 1970.
    virtual qint64 nowMicros() const = 0;
    // Microseconds on a clock that never goes back, for deadlines that a change of the wall
    // clock must not move; only differences between two readings mean anything.
    virtual qint64 steadyMicros() const { return nowMicros(); }
    virtual TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // Cancelling a timer that already fired or was cancelled does nothing.
    virtual void cancel(TimerId id) = 0;
};

// The real clock and Qt's timers.
class SystemScheduler final : public Scheduler
{
public:
    SystemScheduler() = default;
    ~SystemScheduler() override;
    SystemScheduler(const SystemScheduler &) = delete;
    SystemScheduler &operator=(const SystemScheduler &) = delete;

    qint64 nowMicros() const override;
    qint64 steadyMicros() const override;
    TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    TimerId lastId_ = 0;
    QHash<TimerId, QTimer *> timers_;
};

} // namespace app
