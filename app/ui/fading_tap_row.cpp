#include "ui/fading_tap_row.h"

#include <QPainter>
#include <QVariantAnimation>

namespace shell {

FadingTapRow::FadingTapRow(Action action, int radius, bool reducedMotion, QWidget *parent)
    : TapRow(std::move(action), parent)
    , radius_(radius)
    , fade_(new QVariantAnimation(this))
{
    fade_->setObjectName(QStringLiteral("row-background-fade"));
    fade_->setDuration(reducedMotion ? 0 : kFadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { show(value.value<QColor>()); });
}

QColor FadingTapRow::transparentOf(QColor color)
{
    color.setAlpha(0);
    return color;
}

QColor FadingTapRow::background() const
{
    return property("backgroundColor").value<QColor>();
}

void FadingTapRow::setBackground(const QColor &color)
{
    fade_->stop();
    show(color);
}

void FadingTapRow::fadeBackground(const QColor &color)
{
    const QColor from = background();
    if (fade_->duration() == 0 || from == color || !from.isValid()) {
        setBackground(color);
        return;
    }
    fade_->stop();
    fade_->setStartValue(from);
    fade_->setEndValue(color);
    fade_->start();
}

void FadingTapRow::show(const QColor &color)
{
    setProperty("backgroundColor", color);
    update();
}

void FadingTapRow::paintEvent(QPaintEvent *event)
{
    const QColor color = background();
    if (color.isValid() && color.alpha() > 0) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    TapRow::paintEvent(event);
}

} // namespace shell
