#include "ui/opening_ring.h"

#include <QPainter>
#include <QTimerEvent>

namespace shell {

namespace {

constexpr int kRingSize = 16;

} // namespace

OpeningRing::OpeningRing(const QColor &color, bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , color_(color)
{
    setObjectName(QStringLiteral("book-opening-ring"));
    setFixedSize(kRingSize, kRingSize);
    if (!reducedMotion)
        timer_ = startTimer(kRingFrameMs);
}

void OpeningRing::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void OpeningRing::timerEvent(QTimerEvent *event)
{
    // A hidden ring (the import button's while nothing is imported) has nothing to draw.
    if (event->timerId() != timer_ || !isVisible())
        return;
    angle_ = (angle_ + kRingDegreesPerFrame) % 360;
    update();
}

void OpeningRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawRing(painter, rect(), color_, timer_ != 0 ? std::optional(angle_) : std::nullopt);
}

void drawRing(QPainter &painter, const QRectF &bounds, const QColor &color,
              std::optional<int> angle)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = bounds.adjusted(0.75, 0.75, -0.75, -0.75);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    const int start = angle ? (90 - *angle) * 16 : 90 * 16;
    const int span = angle ? -100 * 16 : -180 * 16;
    painter.drawArc(ring, start, span);
}

} // namespace shell
