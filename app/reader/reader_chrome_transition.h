#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace reader {

// Slides a reader bar off its edge and fades it out when the reader controls hide, and brings it
// back when they show. The bar fills this widget; a hidden bar takes no input, no keyboard focus
// and is left out of accessibility.
class ReaderChromeTransition : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSlideMs = 180;
    static constexpr int kFadeMs = 140;
    // How far a hidden bar moves, in heights of the bar: a little past its edge, so no shadow or
    // border line peeks in.
    static constexpr qreal kTopTravel = 1.012;
    static constexpr qreal kBottomTravel = 1.018;

    // The child becomes this widget's child. Starts shown, at rest.
    ReaderChromeTransition(bool top, QWidget *child, QWidget *parent = nullptr,
                           bool reducedMotion = false);

    void setShown(bool shown);
    bool shown() const { return shown_; }
    bool top() const { return top_; }
    QWidget *child() const { return child_; }
    int slideMs() const;
    int fadeMs() const;
    // 0 at rest in place, 1 fully moved away.
    qreal slideProgress() const { return slide_; }
    qreal opacity() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setSlide(qreal value);
    void placeChild();
    void settle();

    bool top_;
    bool reduced_;
    bool shown_ = true;
    qreal slide_ = 0;
    QWidget *child_;
    QGraphicsOpacityEffect *fade_;
    QVariantAnimation *slideAnimation_;
    QVariantAnimation *fadeAnimation_;
};

} // namespace reader
