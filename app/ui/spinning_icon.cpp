#include "ui/spinning_icon.h"

#include "ui/opening_ring.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>
#include <QTimerEvent>

namespace shell {

SpinningIcon::SpinningIcon(QAbstractButton *button, const QColor &color, int size,
                           bool reducedMotion)
    : QObject(button)
    , button_(button)
    , color_(color)
    , size_(size)
{
    setObjectName(button->objectName() + QStringLiteral("-spinner"));
    button->setIconSize(QSize(size, size));
    if (!reducedMotion)
        timer_ = startTimer(kRingFrameMs);
    draw();
}

void SpinningIcon::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_)
        return;
    angle_ = (angle_ + kRingDegreesPerFrame) % 360;
    draw();
}

void SpinningIcon::draw()
{
    const qreal ratio = button_->devicePixelRatioF();
    QPixmap frame(QSize(size_, size_) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    drawRing(painter, QRectF(0, 0, size_, size_), color_,
             timer_ != 0 ? std::optional(angle_) : std::nullopt);
    painter.end();
    button_->setIcon(QIcon(frame));
}

} // namespace shell
