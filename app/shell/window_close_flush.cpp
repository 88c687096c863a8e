#include "shell/window_close_flush.h"

#include "core/halvo_controller.h"

#include <QCloseEvent>
#include <QTimer>

namespace shell {

namespace {

QCoro::Task<> flushThen(app::HalvoController &controller, QPointer<QObject> owner,
                        std::function<void()> done)
{
    QCoro::Task<> flushed = controller.flushReading();
    co_await flushed;
    if (owner)
        done();
}

} // namespace

WindowCloseFlush::WindowCloseFlush(app::HalvoController &controller, QWidget *window)
    : QObject(window)
    , controller_(&controller)
    , window_(window)
{
    window->installEventFilter(this);
}

bool WindowCloseFlush::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_ || event->type() != QEvent::Close || stage_ == Stage::Done)
        return false;
    if (stage_ == Stage::Open && (!controller_ || !controller_->bookOpen()))
        return false;
    event->ignore();
    if (stage_ == Stage::Flushing)
        return true;
    stage_ = Stage::Flushing;
    QTimer::singleShot(kLongestWaitMs, this, &WindowCloseFlush::finish);
    flushThen(*controller_, this, [this] { finish(); });
    return true;
}

void WindowCloseFlush::finish()
{
    if (stage_ != Stage::Flushing)
        return;
    stage_ = Stage::Done;
    if (window_)
        window_->close();
}

} // namespace shell
