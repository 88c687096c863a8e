#pragma once

#include <QAbstractScrollArea>

#include <functional>

class QVBoxLayout;

namespace reader {

// A long list that builds only the rows on screen, however many it holds. It scrolls by whole
// rows: the scroll bar's value is the row shown at the top, so a step, a page, Home and End
// cost the same at the first row as at the thousandth. The built rows are kept in their true
// order, so a screen reader reads them in the list's order.
class ReaderContentsList : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using MakeRow = std::function<QWidget *(int index)>;

    ReaderContentsList(int count, MakeRow makeRow, QWidget *parent = nullptr);

    int count() const { return count_; }
    // The row shown at the top.
    int top() const;
    // Scrolls as little as it takes for the row at `index` (clamped to the list) to be seen
    // whole, where the viewport can hold it.
    void scrollToRow(int index);
    // The built row at `index`, or none.
    QWidget *builtRow(int index) const;
    int builtCount() const { return end_ - first_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int heightOf(QWidget *row) const;
    int lastTop();
    void updateRange();
    void placeRows();
    void dropRow(QWidget *row);

    int count_;
    MakeRow makeRow_;
    QWidget *content_;
    QVBoxLayout *rows_;
    int first_ = 0;
    int end_ = 0;
    // The highest top row: the rows from it to the end fill the viewport. -1 until measured
    // at the viewport's present size.
    int lastTop_ = -1;
    bool placing_ = false;
};

} // namespace reader
