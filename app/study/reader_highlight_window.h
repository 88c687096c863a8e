#pragma once

#include "ui/tessik_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace study {

// The window the highlight editor is shown in. As a bottom sheet it carries a handle that drags
// it down: far enough, or flung down, it is dismissed; otherwise it glides back.
class ReaderHighlightWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kDismissDistance = 64;
    static constexpr qreal kDismissSpeed = 700;

    // Takes ownership of `child`.
    ReaderHighlightWindow(QWidget *child, std::function<void()> onDismiss, bool sheet,
                          const shell::TessikTheme &theme, QWidget *parent = nullptr);

    // Whether a drag that ends at `offset`, moving down at `downwardSpeed` (pixels per second),
    // dismisses the window.
    static bool dismissesDrag(qreal offset, qreal downwardSpeed);

    bool sheet() const { return sheet_; }
    void setSheet(bool sheet);
    // The widget that moves down with the drag: the window's frame on screen.
    void setMovedWidget(QWidget *widget) { moved_ = widget; }
    qreal dragOffset() const { return offset_; }
    bool dragging() const { return dragging_; }

    // The drag steps, in window pixels; the handle feeds them.
    void startDrag();
    void updateDrag(qreal dy);
    void endDrag(qreal downwardSpeed);
    void cancelDrag();
    void dismiss();

private:
    void setOffset(qreal offset);
    void reset();

    std::function<void()> onDismiss_;
    bool sheet_;
    QWidget *handle_;
    QPointer<QWidget> moved_;
    QPoint restingPosition_;
    qreal offset_ = 0;
    bool dragging_ = false;
    QVariantAnimation *glide_;
};

} // namespace study
