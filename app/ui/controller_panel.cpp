#include "ui/controller_panel.h"

#include <QLayoutItem>
#include <QVBoxLayout>

namespace shell {

RedrawnPanel::RedrawnPanel(const TessikTheme &theme, QWidget *parent)
    : ThemedPanel(theme, parent)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void RedrawnPanel::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    redraw();
}

void RedrawnPanel::scheduleRedraw()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QMetaObject::invokeMethod(this, &RedrawnPanel::redrawIfChanged, Qt::QueuedConnection);
}

void RedrawnPanel::redrawIfChanged()
{
    redrawQueued_ = false;
    if (drawn_ && drawnFrom() == drawn_)
        return;
    redraw();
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

// A widget laid into a shown panel is otherwise shown only on a later turn of the event loop
// (Qt queues it), so for one turn the panel would have neither its old rows nor its new ones:
// anything looking at the window then, a screen reader or the test driver, would find a button
// missing that is about to be there. Shown here like Qt would, unless the build hid it.
void showBuiltRows(QLayout *layout)
{
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem *item = layout->itemAt(index);
        if (QLayout *inner = item->layout())
            showBuiltRows(inner);
        QWidget *row = item->widget();
        if (row && !(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            row->setVisible(true);
    }
}

} // namespace

void RedrawnPanel::redraw()
{
    redrawQueued_ = false;
    drawn_ = drawnFrom();
    clear(column_);
    build(column_);
    if (isVisible())
        showBuiltRows(column_);
}

} // namespace shell
