#include "shell/halvo_dialog_backdrop.h"

#include "core/halvo_controller.h"
#include "ui/overlay_presentation.h"
#include "ui/theme_style.h"

#include <QMouseEvent>
#include <QPainter>

namespace shell {

HalvoDialogBackdrop::HalvoDialogBackdrop(app::HalvoController &controller, int index,
                                         std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , index_(index)
    , onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("dialog-backdrop-%1").arg(index));
    connect(&controller_, &app::HalvoController::changed, this, &HalvoDialogBackdrop::follow);
    follow();
}

QColor HalvoDialogBackdrop::tint() const
{
    return QColor(0, 0, 0, paletteIsDark(palette()) ? 153 : 69);
}

void HalvoDialogBackdrop::follow()
{
    const bool dims = dimmingIndex(controller_.current().overlays) == index_;
    if (dims == dimming_)
        return;
    dimming_ = dims;
    update();
}

void HalvoDialogBackdrop::paintEvent(QPaintEvent *)
{
    // The blur of the design cannot be drawn over the web view's own surface; the tint stays.
    if (dimming_)
        QPainter(this).fillRect(rect(), tint());
}

void HalvoDialogBackdrop::mousePressEvent(QMouseEvent *event)
{
    pressed_ = true;
    event->accept();
}

void HalvoDialogBackdrop::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!pressed_ || !rect().contains(event->position().toPoint()))
        return;
    pressed_ = false;
    if (onTap_)
        onTap_();
}

} // namespace shell
