#include "reader/reader_contents_list.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace reader {

ReaderContentsList::ReaderContentsList(int count, MakeRow makeRow, QWidget *parent)
    : QScrollArea(parent)
    , count_(std::max(0, count))
    , makeRow_(std::move(makeRow))
    , content_(new QWidget)
    , rows_(new QVBoxLayout(content_))
{
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->setSizeConstraint(QLayout::SetNoConstraint);
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content_);
    // The list sits on the panel's own surface colour.
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ReaderContentsList::fill);
    setAnchor(0);
}

void ReaderContentsList::setAnchor(int index)
{
    anchor_ = count_ < 2 ? 0 : std::clamp(index, 0, count_ - 1);
    // Emptying the list moves the scroll bar; nothing is built until the list starts again.
    filling_ = true;
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    first_ = anchor_;
    end_ = anchor_;
    fitContent();
    verticalScrollBar()->setValue(0);
    filling_ = false;
    fill();
}

QWidget *ReaderContentsList::builtRow(int index) const
{
    if (index < first_ || index >= end_)
        return nullptr;
    return rows_->itemAt(index - first_)->widget();
}

void ReaderContentsList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    fitContent();
    fill();
}

// The built rows' heights at the list's width, summed row by row: the layout's own cached
// total lags behind rows added in the same turn.
int ReaderContentsList::contentHeight() const
{
    const int width = viewport()->width();
    int total = 0;
    for (int i = 0; i < rows_->count(); ++i) {
        const QWidget *row = rows_->itemAt(i)->widget();
        const int natural =
            row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
        total += std::max(natural, row->minimumHeight());
    }
    return total;
}

void ReaderContentsList::fitContent()
{
    content_->resize(viewport()->width(), std::max(0, contentHeight()));
    rows_->activate();
    rows_->setGeometry(content_->rect());
}

// A row is shown at once: the layout places only visible rows, and the list measures it now.
void ReaderContentsList::addRow(int position, int index)
{
    QWidget *row = makeRow_(index);
    rows_->insertWidget(position, row);
    row->show();
}

// Builds rows below the visible part until kBuildAhead of them lies below it, then rows above
// it; rows added above push the visible part down by their height so that nothing moves.
void ReaderContentsList::fill()
{
    if (filling_)
        return;
    filling_ = true;
    QScrollBar *bar = verticalScrollBar();
    while (end_ < count_ && contentHeight() - (bar->value() + viewport()->height()) < kBuildAhead) {
        addRow(rows_->count(), end_);
        ++end_;
        fitContent();
    }
    while (first_ > 0 && bar->value() < kBuildAhead) {
        const int before = contentHeight();
        addRow(0, first_ - 1);
        --first_;
        fitContent();
        bar->setValue(bar->value() + contentHeight() - before);
    }
    filling_ = false;
}

} // namespace reader
