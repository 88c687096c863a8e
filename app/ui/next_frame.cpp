#include "ui/next_frame.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace shell {

QCoro::Task<> afterNextFrame(QPointer<QWidget> widget)
{
    if (widget)
        widget->window()->update();
    const std::chrono::milliseconds none{0};
    co_await QCoro::sleepFor(none);
}

} // namespace shell
