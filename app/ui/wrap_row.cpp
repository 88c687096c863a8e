#include "ui/wrap_row.h"

#include <QWidget>

#include <algorithm>

namespace shell {

WrapRow::WrapRow(int spacing)
    : spacing_(spacing)
{}

WrapRow::~WrapRow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapRow::addItem(QLayoutItem *item)
{
    items_.append(item);
}

int WrapRow::count() const
{
    return int(items_.size());
}

QLayoutItem *WrapRow::itemAt(int index) const
{
    return items_.value(index);
}

QLayoutItem *WrapRow::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrapRow::expandingDirections() const
{
    return {};
}

bool WrapRow::hasHeightForWidth() const
{
    return true;
}

int WrapRow::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize WrapRow::sizeHint() const
{
    return minimumSize();
}

QSize WrapRow::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : items_)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void WrapRow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int WrapRow::place(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int line = 0;
    for (QLayoutItem *item : items_) {
        const QSize hint = item->sizeHint();
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += line + spacing_;
            line = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing_;
        line = std::max(line, hint.height());
    }
    return y + line - rect.y();
}

} // namespace shell
