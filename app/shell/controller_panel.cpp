#include "controller_panel.h"

#include "halvo_controller.h"

#include <QLayoutItem>
#include <QVBoxLayout>

namespace shell {

ControllerPanel::ControllerPanel(app::HalvoController &controller, const TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&controller_, &app::HalvoController::changed, this, &ControllerPanel::scheduleRedraw);
}

void ControllerPanel::scheduleRedraw()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(this, &ControllerPanel::redraw, Qt::QueuedConnection);
}

void ControllerPanel::redraw()
{
    redrawQueued_ = false;
    while (QLayoutItem *item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    build(column_);
}

} // namespace shell
