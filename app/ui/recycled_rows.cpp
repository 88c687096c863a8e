#include "ui/recycled_rows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace shell {

namespace {

// Until a row has been measured it stands in with this height.
constexpr int kFirstEstimate = 72;
constexpr int kWheelStep = 24;
// Measuring a row can move the rows in view; a few passes settle it.
constexpr int kLayoutPasses = 4;

} // namespace

RecycledRows::RecycledRows(MakeRow makeRow, QWidget *parent)
    : QAbstractScrollArea(parent)
    , makeRow_(std::move(makeRow))
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kWheelStep);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { followFocus(now); });
}

RecycledRows::~RecycledRows()
{
    // The rows go in the base's destructor, and focus leaving them moves while this part of the
    // object is already gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void RecycledRows::setDividerColor(const QColor &color)
{
    dividerColor_ = color;
    viewport()->update();
}

void RecycledRows::setRowGap(int gap)
{
    gap_ = std::max(gap, 0);
    staleFrom_ = 0;
    layoutRows();
}

void RecycledRows::appendRows(qsizetype count)
{
    if (count <= 0)
        return;
    staleFrom_ = std::min(staleFrom_, rowCount());
    heights_.resize(heights_.size() + std::size_t(count), estimate());
    measured_.resize(heights_.size(), false);
    layoutRows();
}

void RecycledRows::resetRows(qsizetype count)
{
    dropOutside(0, -1);
    heights_.assign(std::size_t(std::max<qsizetype>(count, 0)), estimate());
    measured_.assign(heights_.size(), false);
    staleFrom_ = 0;
    current_ = -1;
    laying_ = true;
    verticalScrollBar()->setValue(0);
    laying_ = false;
    layoutRows();
}

void RecycledRows::remakeRows()
{
    dropOutside(0, -1);
    std::fill(measured_.begin(), measured_.end(), false);
    layoutRows();
}

void RecycledRows::remakeRow(qsizetype index)
{
    if (index < 0 || index >= rowCount())
        return;
    measured_[std::size_t(index)] = false;
    if (QWidget *row = live_.take(index)) {
        drop(row);
        layoutRows();
    }
}

QWidget *RecycledRows::rowWidget(qsizetype index) const
{
    return live_.value(index);
}

int RecycledRows::estimate() const
{
    return measuredCount_ > 0 ? int(measuredSum_ / measuredCount_) : kFirstEstimate;
}

void RecycledRows::updateTops()
{
    tops_.resize(heights_.size());
    for (qsizetype i = staleFrom_; i < rowCount(); ++i) {
        const std::size_t at = std::size_t(i);
        tops_[at] = i == 0 ? 0 : tops_[at - 1] + heights_[at - 1] + gap_;
    }
    staleFrom_ = rowCount();
}

int RecycledRows::topOf(qsizetype index)
{
    updateTops();
    return tops_[std::size_t(index)];
}

int RecycledRows::contentHeight()
{
    if (heights_.empty())
        return 0;
    return topOf(rowCount() - 1) + heights_.back() + gap_;
}

qsizetype RecycledRows::rowAt(int y)
{
    updateTops();
    const auto after = std::upper_bound(tops_.cbegin(), tops_.cend(), y);
    return std::clamp<qsizetype>(after - tops_.cbegin() - 1, 0, rowCount() - 1);
}

bool RecycledRows::measure(qsizetype index)
{
    QWidget *row = live_.value(index);
    const std::size_t at = std::size_t(index);
    measured_[at] = true;
    if (!row)
        return false;
    const int width = viewport()->width();
    const int forWidth = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    const int height = std::max(forWidth >= 0 ? forWidth : row->sizeHint().height(), 1);
    measuredSum_ += height;
    ++measuredCount_;
    if (height == heights_[at])
        return false;
    heights_[at] = height;
    staleFrom_ = std::min(staleFrom_, index + 1);
    return true;
}

void RecycledRows::makeLive(qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i <= to; ++i) {
        if (live_.value(i))
            continue;
        QWidget *row = makeRow_(i);
        row->setParent(viewport());
        row->installEventFilter(this);
        live_.insert(i, row);
        indexOf_.insert(row, i);
        measured_[std::size_t(i)] = false;
    }
}

void RecycledRows::dropOutside(qsizetype from, qsizetype to)
{
    for (auto it = live_.begin(); it != live_.end();) {
        if (it.key() >= from && it.key() <= to && it.value()) {
            ++it;
            continue;
        }
        QWidget *row = it.value();
        it = live_.erase(it);
        drop(row);
    }
}

void RecycledRows::drop(QWidget *row)
{
    if (!row)
        return;
    indexOf_.remove(row);
    row->removeEventFilter(this);
    if (row->isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
    // Later: the row may be the one whose event (a wheel turn, a key) scrolled it away.
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
}

void RecycledRows::layoutRows()
{
    if (laying_)
        return;
    laying_ = true;
    const int width = viewport()->width();
    if (width != laidWidth_) {
        // Wrapped text changes height with the width: every row is measured again when seen.
        laidWidth_ = width;
        std::fill(measured_.begin(), measured_.end(), false);
        measuredSum_ = 0;
        measuredCount_ = 0;
    }
    QScrollBar *bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    auto setRange = [&] {
        bar->setRange(0, std::max(0, contentHeight() - viewHeight));
        bar->setPageStep(viewHeight);
    };
    qsizetype first = 0;
    qsizetype last = -1;
    for (int pass = 0; pass < kLayoutPasses && rowCount() > 0; ++pass) {
        const int viewTop = bar->value();
        // The row at the top stays where it is while rows above it get their true height.
        const qsizetype anchor = rowAt(viewTop);
        const int anchorShift = viewTop - topOf(anchor);
        const int margin = std::max(viewHeight / 2, 200);
        first = rowAt(viewTop - margin);
        last = rowAt(viewTop + viewHeight + margin);
        dropOutside(first, last);
        makeLive(first, last);
        bool changed = false;
        for (qsizetype i = first; i <= last; ++i) {
            if (!measured_[std::size_t(i)])
                changed = measure(i) || changed;
        }
        if (!changed)
            break;
        setRange();
        bar->setValue(topOf(anchor) + anchorShift);
    }
    setRange();
    const int viewTop = bar->value();
    QWidget *previous = nullptr;
    for (qsizetype i = first; i <= last; ++i) {
        QWidget *row = live_.value(i);
        if (!row)
            continue;
        const QRect place(0, topOf(i) - viewTop, width, heights_[std::size_t(i)]);
        if (row->geometry() != place)
            row->setGeometry(place);
        row->show();
        // Tab follows the rows' order, not the order they were made in.
        if (previous)
            QWidget::setTabOrder(previous, row);
        previous = row;
    }
    viewport()->update();
    laying_ = false;
}

void RecycledRows::scheduleLayout()
{
    if (layoutQueued_)
        return;
    layoutQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            layoutQueued_ = false;
            layoutRows();
        },
        Qt::QueuedConnection);
}

void RecycledRows::scrollToRow(qsizetype index)
{
    if (index < 0 || index >= rowCount())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int top = topOf(index);
    const int bottom = top + heights_[std::size_t(index)] + gap_;
    const int viewHeight = viewport()->height();
    if (top < bar->value() || bottom - top > viewHeight)
        bar->setValue(top);
    else if (bottom > bar->value() + viewHeight)
        bar->setValue(bottom - viewHeight);
    layoutRows();
    // Its measured height may differ from the stand-in: look once more.
    const int measuredTop = topOf(index);
    const int measuredBottom = measuredTop + heights_[std::size_t(index)] + gap_;
    if (measuredTop < bar->value())
        bar->setValue(measuredTop);
    else if (measuredBottom > bar->value() + viewHeight &&
             measuredBottom - measuredTop <= viewHeight)
        bar->setValue(measuredBottom - viewHeight);
    layoutRows();
}

void RecycledRows::setCurrentRow(qsizetype index)
{
    if (index < 0 || index >= rowCount())
        return;
    current_ = index;
    scrollToRow(index);
    if (QWidget *row = rowWidget(index))
        row->setFocus(Qt::OtherFocusReason);
}

void RecycledRows::followFocus(QWidget *now)
{
    if (!now || !viewport()->isAncestorOf(now))
        return;
    QWidget *row = now;
    while (row->parentWidget() != viewport())
        row = row->parentWidget();
    if (const auto found = indexOf_.constFind(row); found != indexOf_.cend())
        current_ = found.value();
}

void RecycledRows::scrollContentsBy(int, int)
{
    layoutRows();
}

void RecycledRows::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

bool RecycledRows::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        paintDividers();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void RecycledRows::paintDividers()
{
    if (rowCount() == 0 || !dividerColor_.isValid())
        return;
    QPainter painter(viewport());
    const int viewTop = verticalScrollBar()->value();
    const int width = viewport()->width();
    for (qsizetype i = rowAt(viewTop); i < rowCount(); ++i) {
        const int y = topOf(i) + heights_[std::size_t(i)] - viewTop;
        if (y > viewport()->height())
            break;
        painter.fillRect(0, y, width, gap_, dividerColor_);
    }
}

bool RecycledRows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        if (const auto found = indexOf_.constFind(watched); found != indexOf_.cend()) {
            measured_[std::size_t(found.value())] = false;
            scheduleLayout();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void RecycledRows::keyPressEvent(QKeyEvent *event)
{
    if (rowCount() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool hasCurrent = current_ >= 0 && current_ < rowCount();
    const qsizetype from = hasCurrent ? current_ : rowAt(verticalScrollBar()->value());
    const int viewHeight = viewport()->height();
    qsizetype target = -1;
    switch (event->key()) {
    case Qt::Key_Down:
        target = hasCurrent ? from + 1 : from;
        break;
    case Qt::Key_Up:
        target = hasCurrent ? from - 1 : from;
        break;
    case Qt::Key_PageDown:
        target = std::max(rowAt(topOf(from) + viewHeight), from + 1);
        break;
    case Qt::Key_PageUp:
        target = std::min(rowAt(topOf(from) - viewHeight), from - 1);
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = rowCount() - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    setCurrentRow(std::clamp<qsizetype>(target, 0, rowCount() - 1));
}

void RecycledRows::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Tabbing into the list lands on its current row.
    if (event->reason() == Qt::TabFocusReason && rowCount() > 0)
        setCurrentRow(current_ >= 0 ? std::min(current_, rowCount() - 1)
                                    : rowAt(verticalScrollBar()->value()));
}

} // namespace shell
