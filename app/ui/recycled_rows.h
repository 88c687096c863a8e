#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>

#include <functional>
#include <vector>

namespace shell {

// A scrolling column of rows of different heights in which only the rows in view, and a margin
// around them, exist as widgets: a row is made when it scrolls near and dropped when it leaves,
// so a list of ten thousand rows costs what a screenful costs. Heights are measured when a row is
// made, again when it asks (it grew or shrank) and when the width changes; rows never made stand
// in with the average measured height. Rows stand a gap apart (1 px unless set), which the
// divider colour, when there is one, fills.
//
// The keyboard moves a current row: Up, Down, Page Up, Page Down, Home and End, each scrolling
// the row into view and giving it the focus.
class RecycledRows : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kDivider = 1;

    // Makes the widget of the row at an index; the list owns it from then on.
    using MakeRow = std::function<QWidget *(qsizetype index)>;

    explicit RecycledRows(MakeRow makeRow, QWidget *parent = nullptr);
    ~RecycledRows() override;

    void setDividerColor(const QColor &color);
    void setRowGap(int gap);

    qsizetype rowCount() const { return qsizetype(heights_.size()); }
    // More rows below the last: the rows already made and measured stay.
    void appendRows(qsizetype count);
    // The list now holds other rows, `count` of them: every row is made anew when seen, and the
    // view is at the top. The width and the heights measured so far stay as the first guess.
    void resetRows(qsizetype count);
    // Makes every row in view again, as when what the rows show depends on something that
    // changed; the rows out of view are made anew when they come near anyway.
    void remakeRows();
    // Makes one row again, as when only what that row shows changed; out of view it is only
    // made anew when it comes near.
    void remakeRow(qsizetype index);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // The live widget of a row, or none when the row is out of view.
    QWidget *rowWidget(qsizetype index) const;
    // Scrolls the row into view and gives its widget the focus.
    void setCurrentRow(qsizetype index);
    // Scrolls as little as needed to show the whole row (its top when it is taller than the view).
    void scrollToRow(qsizetype index);
    int topOf(qsizetype index);
    int contentHeight();
    qsizetype rowAt(int y);
    int estimate() const;
    void updateTops();
    void makeLive(qsizetype from, qsizetype to);
    void dropOutside(qsizetype from, qsizetype to);
    void drop(QWidget *row);
    bool measure(qsizetype index);
    void layoutRows();
    void scheduleLayout();
    void followFocus(QWidget *now);
    void paintDividers();

    MakeRow makeRow_;
    QColor dividerColor_;
    int gap_ = kDivider;
    std::vector<int> heights_;
    std::vector<bool> measured_;
    std::vector<int> tops_;
    // The first index whose top is out of date.
    qsizetype staleFrom_ = 0;
    QHash<qsizetype, QPointer<QWidget>> live_;
    QHash<QObject *, qsizetype> indexOf_;
    qint64 measuredSum_ = 0;
    qint64 measuredCount_ = 0;
    qsizetype current_ = -1;
    int laidWidth_ = -1;
    bool laying_ = false;
    bool layoutQueued_ = false;
};

} // namespace shell
