#include "ui/side_dismiss.h"

#include <algorithm>

namespace shell {

SideDismiss::SideDismiss(bool dockedLeft, qreal width)
    : dockedLeft_(dockedLeft)
    , width_(std::max<qreal>(width, 0))
{}

void SideDismiss::setWidth(qreal width)
{
    width_ = std::max<qreal>(width, 0);
    offset_ = std::min(offset_, width_);
}

void SideDismiss::dragStart()
{
    dragging_ = true;
}

void SideDismiss::dragUpdate(qreal dx)
{
    if (closing_)
        return;
    offset_ = std::clamp(offset_ + dx * direction(), qreal(0), width_);
}

bool SideDismiss::dragEnd(qreal velocityX)
{
    if (closing_)
        return false;
    // A release that never moved the panel (a tap) does not close it, whatever the width.
    const bool farEnough = offset_ > 0 && offset_ >= width_ * kCloseFraction;
    const bool flung = offset_ > 0 && velocityX * direction() > kFlingSpeed;
    if (farEnough || flung) {
        closing_ = true;
        return true;
    }
    springBack();
    return false;
}

void SideDismiss::dragCancel()
{
    if (!closing_)
        springBack();
}

void SideDismiss::springBack()
{
    dragging_ = false;
    offset_ = 0;
}

} // namespace shell
