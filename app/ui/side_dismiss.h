#pragma once

#include <QtGlobal>

namespace shell {

// The drag-to-close state of a panel docked at a side: how far it has been pulled towards its
// edge, and whether a release closes it (a quarter of its width, or a fling faster than
// 700 px/s towards the edge).
class SideDismiss
{
public:
    static constexpr qreal kCloseFraction = 0.25;
    static constexpr qreal kFlingSpeed = 700;
    static constexpr int kReturnMs = 200;

    SideDismiss(bool dockedLeft, qreal width);

    // −1 for a left panel (closes to the left), +1 for a right one.
    int direction() const { return dockedLeft_ ? -1 : 1; }
    qreal offset() const { return offset_; }
    bool dragging() const { return dragging_; }
    bool closing() const { return closing_; }
    // The horizontal shift to draw the panel with.
    qreal translation() const { return offset_ * direction(); }
    // The panel's width follows the window; a drag under way keeps its offset within it.
    void setWidth(qreal width);

    void dragStart();
    void dragUpdate(qreal dx);
    // Answers true exactly once, when the release closes the panel.
    bool dragEnd(qreal velocityX);
    void dragCancel();

private:
    void springBack();

    bool dockedLeft_;
    qreal width_;
    qreal offset_ = 0;
    bool dragging_ = false;
    bool closing_ = false;
};

} // namespace shell
