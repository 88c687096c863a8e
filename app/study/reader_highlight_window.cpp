#include "study/reader_highlight_window.h"

#include "ui/panel_motion.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace study {

namespace {

// The strip at the top of a sheet: a small bar to grab, and a tap that closes the window.
class HighlightWindowHandle : public QWidget
{
public:
    HighlightWindowHandle(ReaderHighlightWindow *window, const QColor &bar)
        : QWidget(window)
        , window_(window)
        , bar_(bar)
    {
        setObjectName(QStringLiteral("highlight-editor-handle"));
        setAccessibleName(QStringLiteral("Close highlight window"));
        setFixedHeight(28);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bar_);
        painter.drawRoundedRect(QRectF((width() - 44) / 2.0, 12, 44, 4), 2, 2);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        lastY_ = event->globalPosition().y();
        moved_ = false;
        speed_ = 0;
        clock_.start();
        window_->startDrag();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!window_->dragging())
            return;
        const qreal y = event->globalPosition().y();
        const qreal dy = y - lastY_;
        const qint64 elapsed = std::max<qint64>(1, clock_.restart());
        speed_ = dy * 1000.0 / elapsed;
        moved_ = moved_ || dy != 0;
        lastY_ = y;
        window_->updateDrag(dy);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !window_->dragging())
            return;
        // A release long after the last move is no fling.
        const qreal speed = clock_.elapsed() > 100 ? 0 : speed_;
        if (moved_)
            window_->endDrag(speed);
        else {
            window_->cancelDrag();
            window_->dismiss();
        }
    }

private:
    ReaderHighlightWindow *window_;
    QColor bar_;
    qreal lastY_ = 0;
    qreal speed_ = 0;
    bool moved_ = false;
    QElapsedTimer clock_;
};

} // namespace

ReaderHighlightWindow::ReaderHighlightWindow(QWidget *child, std::function<void()> onDismiss,
                                             bool sheet, const shell::TessikTheme &theme,
                                             QWidget *parent)
    : QWidget(parent)
    , onDismiss_(std::move(onDismiss))
    , sheet_(sheet)
    , glide_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("highlight-editor-window"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    handle_ = new HighlightWindowHandle(this, theme.scheme.onSurfaceVariant.isValid()
                                                  ? theme.scheme.onSurfaceVariant
                                                  : theme.scheme.onSurface);
    column->addWidget(handle_);
    column->addWidget(child, 1);
    handle_->setVisible(sheet_);
    glide_->setDuration(200);
    glide_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(glide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffset(value.toReal()); });
}

bool ReaderHighlightWindow::dismissesDrag(qreal offset, qreal downwardSpeed)
{
    return offset >= kDismissDistance || (offset > 0 && downwardSpeed > kDismissSpeed);
}

void ReaderHighlightWindow::setSheet(bool sheet)
{
    sheet_ = sheet;
    handle_->setVisible(sheet);
}

void ReaderHighlightWindow::setOffset(qreal offset)
{
    offset_ = offset;
    if (moved_)
        moved_->move(restingPosition_ + QPoint(0, qRound(offset_)));
}

void ReaderHighlightWindow::startDrag()
{
    glide_->stop();
    if (moved_ && offset_ == 0)
        restingPosition_ = moved_->pos();
    dragging_ = true;
}

void ReaderHighlightWindow::updateDrag(qreal dy)
{
    if (!dragging_)
        return;
    const qreal limit = screen() ? screen()->size().height() : window()->height();
    setOffset(std::clamp(offset_ + dy, 0.0, limit));
}

void ReaderHighlightWindow::endDrag(qreal downwardSpeed)
{
    if (!dragging_)
        return;
    if (dismissesDrag(offset_, downwardSpeed))
        dismiss();
    else
        reset();
}

void ReaderHighlightWindow::cancelDrag()
{
    reset();
}

void ReaderHighlightWindow::reset()
{
    dragging_ = false;
    glide_->stop();
    if (offset_ == 0)
        return;
    if (shell::animationsDisabled()) {
        setOffset(0);
        return;
    }
    glide_->setStartValue(offset_);
    glide_->setEndValue(0.0);
    glide_->start();
}

void ReaderHighlightWindow::dismiss()
{
    reset();
    if (onDismiss_)
        onDismiss_();
}

} // namespace study
