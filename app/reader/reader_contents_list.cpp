#include "reader/reader_contents_list.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace reader {

ReaderContentsList::ReaderContentsList(int count, MakeRow makeRow, QWidget *parent)
    : QAbstractScrollArea(parent)
    , count_(std::max(0, count))
    , makeRow_(std::move(makeRow))
    , content_(new QWidget(viewport()))
    , rows_(new QVBoxLayout(content_))
{
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->setSizeConstraint(QLayout::SetNoConstraint);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    // The list sits on the panel's own surface colour.
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
}

int ReaderContentsList::top() const
{
    return verticalScrollBar()->value();
}

QWidget *ReaderContentsList::builtRow(int index) const
{
    if (index < first_ || index >= end_)
        return nullptr;
    return rows_->itemAt(index - first_)->widget();
}

void ReaderContentsList::scrollToRow(int index)
{
    if (count_ == 0)
        return;
    index = std::clamp(index, 0, count_ - 1);
    if (const QWidget *row = builtRow(index)) {
        const QRect shown(row->mapTo(viewport(), QPoint(0, 0)), row->size());
        if (viewport()->rect().contains(shown))
            return;
    }
    updateRange();
    verticalScrollBar()->setValue(index);
}

void ReaderContentsList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Rows wrap anew at another width, and another height holds other rows at the end.
    lastTop_ = -1;
    updateRange();
    placeRows();
}

void ReaderContentsList::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (event->key() == Qt::Key_Home || event->matches(QKeySequence::MoveToStartOfDocument)) {
        bar->setValue(bar->minimum());
        return;
    }
    if (event->key() == Qt::Key_End || event->matches(QKeySequence::MoveToEndOfDocument)) {
        bar->setValue(bar->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The scroll bar counts rows, not pixels: the rows at its value are built and shown instead of
// the viewport's pixels being moved.
void ReaderContentsList::scrollContentsBy(int, int)
{
    placeRows();
}

int ReaderContentsList::heightOf(QWidget *row) const
{
    row->ensurePolished();
    const int width = viewport()->width();
    const int natural =
        row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return std::max(natural, row->minimumHeight());
}

// Measured once for each viewport size, from the rows at the end alone; rows not built are made
// only to be measured.
int ReaderContentsList::lastTop()
{
    if (lastTop_ >= 0)
        return lastTop_;
    const int room = viewport()->height();
    int filled = 0;
    int top = count_;
    while (top > 0) {
        QWidget *row = builtRow(top - 1);
        const bool made = !row;
        if (made) {
            row = makeRow_(top - 1);
            row->setParent(content_);
            row->hide();
        }
        const int height = heightOf(row);
        if (made)
            delete row;
        if (filled + height > room)
            break;
        filled += height;
        --top;
    }
    lastTop_ = std::min(top, std::max(0, count_ - 1));
    return lastTop_;
}

void ReaderContentsList::updateRange()
{
    QScrollBar *bar = verticalScrollBar();
    placing_ = true;
    bar->setRange(0, count_ == 0 ? 0 : lastTop());
    placing_ = false;
}

// A row leaves at once, out of the list's children, and is deleted once the event that
// scrolled it away (which may have reached it first) is done with.
void ReaderContentsList::dropRow(QWidget *row)
{
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
}

// The rows from the top one down to the first that reaches the viewport's bottom: those built
// already are kept, the others made; the rest are let go.
void ReaderContentsList::placeRows()
{
    if (placing_)
        return;
    placing_ = true;
    const int from = count_ == 0 ? 0 : std::clamp(top(), 0, count_ - 1);
    const int room = viewport()->height();
    std::vector<QWidget *> built;
    while (QLayoutItem *item = rows_->takeAt(0)) {
        built.push_back(item->widget());
        delete item;
    }
    std::vector<QWidget *> shown;
    int filled = 0;
    int whole = 0;
    for (int index = from; index < count_ && (shown.empty() || filled < room); ++index) {
        QWidget *row = nullptr;
        if (index >= first_ && index < end_)
            std::swap(row, built[index - first_]);
        if (!row) {
            row = makeRow_(index);
            row->setParent(content_);
            // Measured as it is shown: showing it gives it the style of the list it is in.
            row->show();
        }
        shown.push_back(row);
        filled += heightOf(row);
        if (filled <= room)
            ++whole;
    }
    for (QWidget *row : built) {
        if (row)
            dropRow(row);
    }
    for (QWidget *row : shown) {
        rows_->addWidget(row);
        row->show();
    }
    first_ = from;
    end_ = from + static_cast<int>(shown.size());
    content_->setGeometry(0, 0, viewport()->width(), filled);
    rows_->activate();
    rows_->setGeometry(content_->rect());
    verticalScrollBar()->setPageStep(std::max(1, whole));
    placing_ = false;
}

} // namespace reader
