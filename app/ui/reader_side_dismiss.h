#pragma once

#include "ui/panel_motion.h"
#include "ui/side_dismiss.h"

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace shell {

// Wraps a docked panel so that a sideways drag anywhere over it pulls it towards its edge and,
// far or fast enough, closes it; otherwise it springs back over 200 ms.
class ReaderSideDismiss : public QWidget
{
    Q_OBJECT

public:
    ReaderSideDismiss(bool dockedLeft, qreal width, std::function<void()> onClose, QWidget *child,
                      QWidget *parent = nullptr, bool reducedMotion = animationsDisabled());
    ~ReaderSideDismiss() override;

    const SideDismiss &state() const { return state_; }
    // The horizontal shift the child is drawn with right now (it trails the state while the
    // spring-back animates).
    qreal shownTranslation() const { return shown_; }
    QWidget *child() const { return child_; }
    void setPanelWidth(qreal width) { state_.setWidth(width); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool pointerEvent(QEvent *event);
    void release(qreal velocityX);
    void showTranslation(qreal translation);
    void follow();

    SideDismiss state_;
    std::function<void()> onClose_;
    QWidget *child_;
    bool reducedMotion_;
    QVariantAnimation *spring_;
    qreal shown_ = 0;
    // The press that may become a drag: where, and the last point with its time.
    bool pressed_ = false;
    QPointF pressAt_;
    QPointF lastAt_;
    quint64 lastTime_ = 0;
    qreal velocityX_ = 0;
};

} // namespace shell
