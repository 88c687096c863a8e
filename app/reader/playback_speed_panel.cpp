#include "reader/playback_speed_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/narration_rate.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace shell {

namespace {

constexpr int kButtonSide = 40;

QString rateText(double rate)
{
    return QString::number(rate, 'f', 1) + QStringLiteral("×");
}

bool sameRate(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

int sliderPosition(double rate)
{
    return static_cast<int>(
        std::lround((std::clamp(rate, kSlowestRate, kFastestRate) - kSlowestRate) / kRateStep));
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

PlaybackSpeedPanel::PlaybackSpeedPanel(app::HalvoController &controller, const TessikTheme &theme,
                                       QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    rateLabel_ = plainLabel(QString(), this);
    rateLabel_->setObjectName(QStringLiteral("playback-speed-rate"));
    TextStyle large = textStyle(theme_, TextRole::HeadlineLarge);
    large.family = QStringLiteral("Lora");
    large.size = 36;
    large.weight = 500;
    applyTextStyle(rateLabel_, large, theme_);
    column->addWidget(rateLabel_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    description_ = plainLabel(QString(), this);
    description_->setObjectName(QStringLiteral("playback-speed-description"));
    applyTextStyle(description_, TextRole::BodySmall, theme_);
    column->addWidget(description_, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto *steps = new QHBoxLayout;
    steps->setSpacing(8);
    minus_ = stepButton(QStringLiteral("Minus"), QStringLiteral("Decrease playback speed by 0.1"),
                        QStringLiteral("playback-speed-decrease"), -kRateStep);
    steps->addWidget(minus_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("playback-speed-slider"));
    slider_->setRange(0, sliderPosition(kFastestRate));
    slider_->setAccessibleName(QStringLiteral("Playback speed"));
    // Only the user moves it: the panel's own updates are made with its signals blocked.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int position) { send(steppedRate(kSlowestRate, position * kRateStep)); });
    steps->addWidget(slider_, 1);
    plus_ = stepButton(QStringLiteral("Plus"), QStringLiteral("Increase playback speed by 0.1"),
                       QStringLiteral("playback-speed-increase"), kRateStep);
    steps->addWidget(plus_);
    column->addLayout(steps);

    auto *ends = new QHBoxLayout;
    for (const double end : {kSlowestRate, kFastestRate}) {
        QLabel *label = plainLabel(rateText(end), this);
        applyTextStyle(label, TextRole::BodySmall, theme_);
        ends->addWidget(label);
        if (end == kSlowestRate)
            ends->addStretch(1);
    }
    column->addLayout(ends);
    column->addSpacing(20);

    auto *presets = new QHBoxLayout;
    presets->setSpacing(8);
    for (const double preset : kPresets) {
        QPushButton *button = panelButton(rateText(preset), QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("playback-speed-preset-") +
                              QString::number(preset, 'f', 1));
        button->setStyleSheet(QStringLiteral("QPushButton { border-radius: 16px; padding: 8px 0; "
                                             "font-size: 12px; min-width: 0; }"));
        connect(button, &QPushButton::clicked, this, [this, preset] { send(preset); });
        presets->addWidget(button, 1);
        presets_.append(button);
    }
    column->addLayout(presets);

    connect(&controller_, &app::HalvoController::changed, this, &PlaybackSpeedPanel::refresh);
    refresh();
}

double PlaybackSpeedPanel::rate() const
{
    const QJsonValue value = controller_.audio().value(QLatin1String("rate"));
    return shownRate(value.isDouble() ? std::optional(value.toDouble()) : std::nullopt);
}

QToolButton *PlaybackSpeedPanel::stepButton(const QString &icon, const QString &tooltip,
                                            const QString &key, double step)
{
    QToolButton *button = iconButton(icon, 18, tooltip, theme_.scheme.primary, this);
    button->setObjectName(key);
    setIconButtonSide(button, kButtonSide);
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QToolButton { background: %1; border: 1px solid %2; "
                                         "border-radius: %3px; }")
                              .arg(cssColor(withAlpha(theme_.scheme.primary, 0.10)),
                                   cssColor(withAlpha(theme_.scheme.primary, 0.35)))
                              .arg(kButtonSide / 2));
    connect(button, &QToolButton::clicked, this, [this, step] { send(steppedRate(rate(), step)); });
    return button;
}

void PlaybackSpeedPanel::refresh()
{
    const double current = rate();
    rateLabel_->setText(rateText(current));
    description_->setText(sameRate(current, 1.0) ? QStringLiteral("Normal speed")
                          : current > 1.0        ? QStringLiteral("Faster narration")
                                                 : QStringLiteral("Slower narration"));
    minus_->setEnabled(current > kSlowestRate);
    plus_->setEnabled(current < kFastestRate);
    if (!slider_->isSliderDown()) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(sliderPosition(current));
    }
    slider_->setToolTip(rateText(std::clamp(current, kSlowestRate, kFastestRate)));
    for (qsizetype i = 0; i < presets_.size(); ++i) {
        QPushButton *button = presets_[i];
        const QString variant =
            sameRate(current, kPresets[i]) ? QStringLiteral("filled") : QStringLiteral("outlined");
        if (button->property(kVariantProperty).toString() == variant)
            continue;
        button->setProperty(kVariantProperty, variant);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void PlaybackSpeedPanel::send(double rate)
{
    startAction(controller_, controller_.command(QStringLiteral("audio.rate"),
                                                 QJsonObject{{QStringLiteral("rate"), rate}}));
}

} // namespace shell
