#pragma once

#include "ui/tessik_theme.h"

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;
class QGraphicsDropShadowEffect;

namespace reader {

// The round floating button that brings the narrated text back into view. It grows a little
// under the pointer and shrinks while pressed; when first shown it fades and grows in and sends
// one ring outwards, unless animations are switched off.
class NarrationReturnButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 48;
    // Room around the circle for its growth and its ring (4.8 beyond it at the ring's largest).
    static constexpr int kMargin = 12;

    NarrationReturnButton(const shell::TessikTheme &theme, bool reducedMotion,
                          QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The icon is 32 in a window at least 640 wide, else 28.
    void setWindowWidth(int width);

    qreal scale() const { return scale_; }
    qreal entrance() const { return entrance_; }
    bool pulsing() const;
    int iconSize() const { return iconSize_; }
    bool hovering() const { return hovering_; }

protected:
    // Only the circle takes presses, not the room around it.
    bool hitButton(const QPoint &position) const override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void animateScale();
    void updateShadow();

    shell::TessikTheme theme_;
    bool reduced_;
    bool hovering_ = false;
    bool shownOnce_ = false;
    int iconSize_ = 32;
    qreal scale_ = 1.0;
    qreal entrance_ = 1.0;
    qreal pulse_ = 1.0; // 1: no ring
    QVariantAnimation *scaleMotion_;
    QVariantAnimation *entranceMotion_;
    QVariantAnimation *pulseMotion_;
    QGraphicsDropShadowEffect *shadow_;
};

} // namespace reader
