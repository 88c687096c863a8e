#include "reader/reader_narration_follow.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/narration_return_button.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr qreal kFooterHeight = 110;
constexpr qreal kStatusLine = 20;
constexpr qreal kLowest = 13.6;
constexpr int kRightmost = 16;

} // namespace

ReaderNarrationFollow::ReaderNarrationFollow(app::HalvoController &controller,
                                             const shell::TessikTheme &theme, QWidget *host,
                                             bool reducedMotion)
    : QObject(host)
    , controller_(controller)
    , theme_(theme)
    , host_(host)
    , reduced_(reducedMotion)
{}

bool ReaderNarrationFollow::wanted(const QJsonObject &audio)
{
    return audio.value(QLatin1String("bringToView")) == QJsonValue(true) &&
           audio.value(QLatin1String("preparing")) != QJsonValue(true);
}

qreal ReaderNarrationFollow::bottomOffset(bool controlsVisible, bool showReadingStatus,
                                          qreal bottomInset)
{
    const qreal status = !controlsVisible && showReadingStatus ? kStatusLine : 0;
    const qreal footer = controlsVisible ? kFooterHeight : 0;
    if (footer + status > 0)
        return bottomInset + footer + status + 4;
    return std::max(bottomInset, kLowest);
}

void ReaderNarrationFollow::place(bool shown, const QMargins &insets)
{
    if (!shown) {
        if (button_)
            button_->hide();
        return;
    }
    if (!button_) {
        button_ = new NarrationReturnButton(theme_, reduced_, host_);
        app::HalvoController &controller = controller_;
        connect(button_, &NarrationReturnButton::clicked, this, [&controller] {
            shell::startAction(controller, controller.command(QStringLiteral("audio.bringToView")));
        });
    }
    const bool status =
        controller_.preferences().value(QLatin1String("showReadingStatus")) == QJsonValue(true);
    const qreal bottom = bottomOffset(controller_.controlsVisible(), status, insets.bottom());
    const int right = std::max(insets.right(), kRightmost);
    const int margin = NarrationReturnButton::kMargin;
    button_->setWindowWidth(host_->width());
    button_->move(host_->width() - right - NarrationReturnButton::kDiameter - margin,
                  host_->height() - qRound(bottom) - NarrationReturnButton::kDiameter - margin);
    button_->show();
    button_->raise();
}

} // namespace reader
