#include "library/library_pull.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdlib>

namespace library {

LibraryPull::LibraryPull(std::function<bool()> enabled, std::function<void()> onPulled,
                         QObject *parent)
    : QObject(parent)
    , enabled_(std::move(enabled))
    , onPulled_(std::move(onPulled))
{
    qApp->installEventFilter(this);
}

LibraryPull::~LibraryPull()
{
    qApp->removeEventFilter(this);
}

// A press on the body, or anything inside it, while the body shows its top.
bool LibraryPull::startsPull(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!body_ || !widget || !body_->isVisible() || !enabled_())
        return false;
    if (widget != body_ && !body_->isAncestorOf(widget))
        return false;
    const auto *scroll = qobject_cast<const QAbstractScrollArea *>(body_.data());
    const QScrollBar *bar = scroll ? scroll->verticalScrollBar() : nullptr;
    return !bar || bar->value() == bar->minimum();
}

bool LibraryPull::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
        // A press nobody inside takes goes on to the body's ancestors: still the same pull.
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (pressed_ && widget && body_ && widget->isAncestorOf(body_))
            return false;
        pressed_ = mouse->button() == Qt::LeftButton && startsPull(watched);
        armed_ = false;
        pressedAt_ = at;
        return false;
    }
    if (!pressed_)
        return false;
    const QPoint by = at - pressedAt_;
    // Mostly downward: a sideways drag is not a pull.
    if (type == QEvent::MouseMove) {
        armed_ = by.y() >= kPullDistance && std::abs(by.x()) < by.y();
        return false;
    }
    pressed_ = false;
    if (!armed_)
        return false;
    armed_ = false;
    onPulled_();
    // The release ends the pull, not a click on the book it began on.
    return true;
}

} // namespace library
