#include "ui/tessik_switch_row.h"

#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace shell {

TessikSwitch::TessikSwitch(const TessikTheme &theme, QWidget *parent)
    : QAbstractButton(parent)
    , scheme_(theme.scheme)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void TessikSwitch::setValue(bool value)
{
    if (value_ == value)
        return;
    value_ = value;
    update();
}

QSize TessikSwitch::sizeHint() const
{
    return {32, 20};
}

void TessikSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    painter.setPen(value_ ? Qt::NoPen : QPen(scheme_.outline, 1));
    painter.setBrush(value_ ? scheme_.primary : scheme_.surfaceContainerHighest);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = value_ ? track.height() - 6 : track.height() - 10;
    const qreal centreX = value_ ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(value_ ? scheme_.onPrimary : scheme_.outline);
    painter.drawEllipse(QPointF(centreX, track.center().y()), knob / 2, knob / 2);
}

TessikSwitchRow::TessikSwitchRow(const QString &title, const QString &subtitle, bool value,
                                 OnChanged onChanged, const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , switch_(new TessikSwitch(theme, this))
    , onChanged_(std::move(onChanged))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 14, 0, 14);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = plainLabel(title, this);
    applyTextStyle(titleLabel, TextRole::TitleMedium, theme);
    QLabel *subtitleLabel = plainLabel(subtitle, this);
    subtitleLabel->setWordWrap(true);
    applyTextStyle(subtitleLabel, TextRole::BodySmall, theme);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    row->addWidget(switch_, 0, Qt::AlignVCenter);

    switch_->setValue(value);
    switch_->setAccessibleName(title);
    switch_->setEnabled(static_cast<bool>(onChanged_));
    connect(switch_, &QAbstractButton::clicked, this, [this] {
        if (onChanged_)
            onChanged_(!switch_->value());
    });
}

} // namespace shell
