#include "reader/reader_status.h"

#include "core/halvo_controller.h"
#include "core/library_numbers.h"
#include "reader/reader_page_colors.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>

#include <optional>
#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr qreal kBatteryIconSize = 16;

// A page number or count: a positive number as it stands, else 1.
QString pageNumber(const QJsonValue &value)
{
    const double number = library::recordNumber(value, 1);
    return library::displayNumber(number > 0 ? number : 1);
}

std::optional<double> batteryPercentage(const QJsonObject &readerState)
{
    const QJsonValue value = readerState.value(QLatin1String("batteryStatus"))
                                 .toObject()
                                 .value(QLatin1String("percentage"));
    if (!value.isDouble())
        return std::nullopt;
    return library::recordNumber(value);
}

QLabel *statusLabel(const QString &key, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ReaderStatus::ReaderStatus(app::HalvoController &controller, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , time_(statusLabel(QStringLiteral("reader-status-time"), Qt::AlignLeft, this))
    , page_(statusLabel(QStringLiteral("reader-status-page"), Qt::AlignHCenter, this))
    , battery_(new QWidget(this))
    , batteryIcon_(new QLabel(battery_))
    , batteryText_(
          statusLabel(QStringLiteral("reader-status-battery-text"), Qt::AlignRight, battery_))
{
    setObjectName(QStringLiteral("reader-status"));
    battery_->setObjectName(QStringLiteral("reader-status-battery"));
    batteryIcon_->setObjectName(QStringLiteral("reader-status-battery-icon"));
    batteryIcon_->setFixedSize(kBatteryIconSize, kBatteryIconSize);
    auto *batteryRow = new QHBoxLayout(battery_);
    batteryRow->setContentsMargins(0, 0, 0, 0);
    batteryRow->setSpacing(4);
    batteryRow->addStretch();
    batteryRow->addWidget(batteryIcon_);
    batteryRow->addWidget(batteryText_);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(time_, 1);
    row->addWidget(page_, 2);
    row->addWidget(battery_, 1);
    setFixedHeight(qRound(kTextSize * kLineHeight));
}

QString ReaderStatus::pageText(const QJsonObject &readerState)
{
    // While the book's pages are still being counted a total would change under the reader's
    // eyes: the place in the shown chapter says where the reader is without one.
    const QJsonObject place = readerState.value(QLatin1String("sectionPlace")).toObject();
    const QJsonValue percent = place.value(QLatin1String("percent"));
    const bool counting = readerState.value(QLatin1String("pagesFinal")) == QJsonValue(false);
    if (counting && percent.isDouble()) {
        const QString title = place.value(QLatin1String("title")).toString();
        const QString through =
            library::displayNumber(std::clamp(std::round(percent.toDouble()), 0.0, 100.0)) +
            QLatin1Char('%');
        return title.isEmpty() ? through : title + QStringLiteral(" · ") + through;
    }
    const QJsonValue count =
        readerState.value(QLatin1String("book")).toObject().value(QLatin1String("pageCount"));
    return QStringLiteral("Page %1 of %2")
        .arg(pageNumber(readerState.value(QLatin1String("page"))), pageNumber(count));
}

QString ReaderStatus::batteryText(const QJsonObject &readerState)
{
    const auto percentage = batteryPercentage(readerState);
    return percentage ? library::displayNumber(*percentage) + QLatin1Char('%')
                      : QStringLiteral("—");
}

QString ReaderStatus::batteryAnnouncement(const QJsonObject &readerState)
{
    return batteryPercentage(readerState) ? QStringLiteral("Battery ") + batteryText(readerState)
                                          : QStringLiteral("Battery unavailable");
}

void ReaderStatus::refresh(const shell::TessikTheme &chrome)
{
    const QJsonObject &state = controller_.readerState;
    const QJsonValue theme = controller_.preferences().value(QLatin1String("theme"));
    color_ = controller_.controlsVisible()
                 ? chrome.scheme.onSurfaceVariant
                 : readerPageColors(theme.isString() ? theme.toString() : QString()).muted;

    shell::TextStyle style;
    style.size = kTextSize;
    style.lineHeight = kLineHeight;
    style.color = color_;
    for (QLabel *label : {time_, batteryText_})
        shell::applyTextStyle(label, style, chrome);
    style.weight = 500;
    shell::applyTextStyle(page_, style, chrome);

    const QJsonValue time = state.value(QLatin1String("currentTime"));
    time_->setText(time.isString() ? time.toString() : QString());
    page_->setText(pageText(state));
    batteryText_->setText(batteryText(state));
    batteryIcon_->setPixmap(shell::TessikIcon::pixmap(QStringLiteral("Battery"), kBatteryIconSize,
                                                      color_, devicePixelRatioF()));
    battery_->setAccessibleName(batteryAnnouncement(state));
}

} // namespace reader
