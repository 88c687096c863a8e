#include "ui/controller_panel.h"

#include <QLayoutItem>
#include <QVBoxLayout>

namespace shell {

RedrawnPanel::RedrawnPanel(const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , theme_(theme)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void RedrawnPanel::scheduleRedraw()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(this, &RedrawnPanel::redraw, Qt::QueuedConnection);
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

void RedrawnPanel::redraw()
{
    redrawQueued_ = false;
    clear(column_);
    build(column_);
}

} // namespace shell
