#include "ui/tap_row.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace shell {

TapRow::TapRow(Action action, QWidget *parent)
    : QWidget(parent)
    , action_(std::move(action))
{
    setAttribute(Qt::WA_StyledBackground);
    if (action_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
}

void TapRow::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton && tappable();
    event->setAccepted(pressed_);
}

void TapRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = pressed_ && event->button() == Qt::LeftButton &&
                        rect().contains(event->position().toPoint());
    pressed_ = false;
    event->setAccepted(tapped);
    if (tapped)
        action_();
}

void TapRow::keyPressEvent(QKeyEvent *event)
{
    const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                          event->key() == Qt::Key_Space;
    if (activate && tappable()) {
        event->accept();
        action_();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace shell
