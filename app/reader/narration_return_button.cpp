#include "reader/narration_return_button.h"

#include "ui/tessik_icon.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace reader {

namespace {

constexpr int kScaleMs = 150;
constexpr int kEntranceMs = 180;
constexpr int kPulseMs = 620;
constexpr qreal kRingReach = 4.8;
const QColor kShadow(0x1E, 0x18, 0x12);

QVariantAnimation *motion(QObject *parent, int ms, QEasingCurve curve)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    return animation;
}

} // namespace

NarrationReturnButton::NarrationReturnButton(const shell::TessikTheme &theme, bool reducedMotion,
                                             QWidget *parent)
    : QAbstractButton(parent)
    , theme_(theme)
    , reduced_(reducedMotion)
    , scaleMotion_(new QVariantAnimation(this))
    , entranceMotion_(motion(this, kEntranceMs, QEasingCurve::OutCubic))
    , pulseMotion_(motion(this, kPulseMs, QEasingCurve::OutCubic))
    , shadow_(new QGraphicsDropShadowEffect(this))
{
    setObjectName(QStringLiteral("narration-return"));
    setToolTip(QStringLiteral("Bring narrated text into view"));
    setAccessibleName(QStringLiteral("Bring narrated text into view"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setGraphicsEffect(shadow_);
    updateShadow();
    scaleMotion_->setDuration(kScaleMs);
    connect(scaleMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        scale_ = value.toReal();
        update();
    });
    connect(entranceMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        entrance_ = v.toReal();
        update();
    });
    connect(pulseMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        pulse_ = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, &NarrationReturnButton::animateScale);
    connect(this, &QAbstractButton::released, this, &NarrationReturnButton::animateScale);
}

QSize NarrationReturnButton::sizeHint() const
{
    return {kDiameter + 2 * kMargin, kDiameter + 2 * kMargin};
}

void NarrationReturnButton::setWindowWidth(int width)
{
    const int size = width >= 640 ? 32 : 28;
    if (size != iconSize_) {
        iconSize_ = size;
        update();
    }
}

bool NarrationReturnButton::pulsing() const
{
    return pulseMotion_->state() == QAbstractAnimation::Running;
}

bool NarrationReturnButton::hitButton(const QPoint &position) const
{
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= kDiameter / 2.0;
}

void NarrationReturnButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    if (reduced_)
        return; // at once at full size, without a ring
    entrance_ = 0.0;
    pulse_ = 0.0;
    entranceMotion_->start();
    pulseMotion_->start();
}

void NarrationReturnButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    updateShadow();
    animateScale();
}

void NarrationReturnButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    updateShadow();
    animateScale();
}

void NarrationReturnButton::animateScale()
{
    const qreal target = isDown() ? 0.95 : hovering_ ? 1.05 : 1.0;
    scaleMotion_->stop();
    if (reduced_) {
        scale_ = target;
        update();
        return;
    }
    scaleMotion_->setStartValue(scale_);
    scaleMotion_->setEndValue(target);
    scaleMotion_->start();
}

void NarrationReturnButton::updateShadow()
{
    QColor color = kShadow;
    color.setAlphaF(hovering_ ? 0.30 : 0.24);
    shadow_->setColor(color);
    shadow_->setOffset(0, hovering_ ? 14 : 10);
    shadow_->setBlurRadius(hovering_ ? 36 : 32);
}

void NarrationReturnButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const qreal radius = kDiameter / 2.0;
    if (pulse_ < 1.0) {
        QColor ring = theme_.scheme.primary;
        ring.setAlphaF(0.52 * 0.7 * (1.0 - pulse_));
        painter.setPen(QPen(ring, 1.0));
        painter.setBrush(Qt::NoBrush);
        const qreal reach = (radius + kRingReach) * (0.82 + 0.46 * pulse_);
        painter.drawEllipse(center, reach, reach);
    }
    painter.setOpacity(entrance_);
    painter.translate(center);
    painter.scale(scale_ * (0.88 + 0.12 * entrance_), scale_ * (0.88 + 0.12 * entrance_));
    QColor fill = theme_.scheme.surface;
    fill.setAlphaF(0.95);
    painter.setPen(QPen(theme_.dividerColor, 1.0));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    const QPixmap icon = shell::TessikIcon::pixmap(QStringLiteral("ScanText"), iconSize_,
                                                   theme_.scheme.onSurface, devicePixelRatioF());
    painter.drawPixmap(QPointF(-iconSize_ / 2.0, -iconSize_ / 2.0), icon);
}

} // namespace reader
