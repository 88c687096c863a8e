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

namespace {

// Rows given as nested layouts hold widgets of the panel too: they go with the draw they
// belong to instead of staying behind under the next one.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *inner = item->layout())
            clear(inner);
        delete item->widget();
        delete item;
    }
}

} // namespace

void ControllerPanel::redraw()
{
    redrawQueued_ = false;
    clear(column_);
    build(column_);
}

} // namespace shell
