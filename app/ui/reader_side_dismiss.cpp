#include "ui/reader_side_dismiss.h"

#include "ui/panel_motion.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QVariantAnimation>

namespace shell {

ReaderSideDismiss::ReaderSideDismiss(bool dockedLeft, qreal width, std::function<void()> onClose,
                                     QWidget *child, QWidget *parent, bool reducedMotion)
    : QWidget(parent)
    , state_(dockedLeft, width)
    , onClose_(std::move(onClose))
    , child_(child)
    , reducedMotion_(reducedMotion)
    , spring_(new QVariantAnimation(this))
{
    child_->setParent(this);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    spring_->setEasingCurve(curve);
    spring_->setDuration(SideDismiss::kReturnMs);
    connect(spring_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { showTranslation(value.toReal()); });
    // Drags that start over buttons or lists inside the panel count too.
    qApp->installEventFilter(this);
}

ReaderSideDismiss::~ReaderSideDismiss()
{
    qApp->removeEventFilter(this);
}

void ReaderSideDismiss::resizeEvent(QResizeEvent *event)
{
    child_->setGeometry(qRound(shown_), 0, width(), height());
    QWidget::resizeEvent(event);
}

bool ReaderSideDismiss::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && (target == this || isAncestorOf(target)))
            return pointerEvent(event);
        return false;
    }
    default:
        return false;
    }
}

bool ReaderSideDismiss::pointerEvent(QEvent *event)
{
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPointF at = mouse->globalPosition();
    const quint64 time = mouse->timestamp();
    if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        pressed_ = true;
        pressAt_ = lastAt_ = at;
        lastTime_ = time;
        velocityX_ = 0;
        return false;
    }
    if (!pressed_)
        return false;
    if (event->type() == QEvent::MouseMove) {
        if (!state_.dragging()) {
            const QPointF moved = at - pressAt_;
            if (std::abs(moved.x()) < QApplication::startDragDistance() ||
                std::abs(moved.x()) <= std::abs(moved.y()))
                return false;
            spring_->stop();
            state_.dragStart();
            lastAt_ = pressAt_;
        }
        if (time > lastTime_)
            velocityX_ = (at.x() - lastAt_.x()) * 1000.0 / qreal(time - lastTime_);
        state_.dragUpdate(at.x() - lastAt_.x());
        lastAt_ = at;
        lastTime_ = time;
        follow();
        return true;
    }
    pressed_ = false;
    if (!state_.dragging())
        return false;
    release(time > lastTime_ + 100 ? 0 : velocityX_);
    return true;
}

void ReaderSideDismiss::release(qreal velocityX)
{
    const bool close = state_.dragEnd(velocityX);
    follow();
    if (close && onClose_)
        onClose_();
}

void ReaderSideDismiss::follow()
{
    const qreal target = state_.translation();
    if (state_.dragging() || state_.closing() || reducedMotion_) {
        spring_->stop();
        showTranslation(target);
        return;
    }
    spring_->stop();
    spring_->setStartValue(shown_);
    spring_->setEndValue(target);
    spring_->start();
}

void ReaderSideDismiss::showTranslation(qreal translation)
{
    shown_ = translation;
    child_->move(qRound(shown_), 0);
}

} // namespace shell
