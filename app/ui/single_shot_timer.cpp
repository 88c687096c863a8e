#include "ui/single_shot_timer.h"

namespace shell {

QtSingleShotTimer::QtSingleShotTimer()
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto action = std::move(action_);
        action_ = nullptr;
        if (action)
            action();
    });
}

void QtSingleShotTimer::start(int milliseconds, std::function<void()> action)
{
    action_ = std::move(action);
    timer_.start(milliseconds);
}

void QtSingleShotTimer::cancel()
{
    timer_.stop();
    action_ = nullptr;
}

} // namespace shell
