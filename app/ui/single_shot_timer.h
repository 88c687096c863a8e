#pragma once

#include <QTimer>

#include <functional>
#include <memory>

namespace shell {

// A one-shot timer behind an interface, so tests can fire it by hand.
class SingleShotTimer
{
public:
    virtual ~SingleShotTimer() = default;
    // Replaces any pending run.
    virtual void start(int milliseconds, std::function<void()> action) = 0;
    virtual void cancel() = 0;
};

class QtSingleShotTimer final : public SingleShotTimer
{
public:
    QtSingleShotTimer();
    void start(int milliseconds, std::function<void()> action) override;
    void cancel() override;

private:
    QTimer timer_;
    std::function<void()> action_;
};

using SingleShotTimerFactory = std::function<std::unique_ptr<SingleShotTimer>()>;

} // namespace shell
