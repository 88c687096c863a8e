#pragma once

#include "ui/tap_row.h"

#include <QColor>

class QVariantAnimation;

namespace shell {

// A tap row on a painted background with corners rounded by `radius`, whose colour changes fade
// over 200 ms, or happen at once when motion is reduced. The colour shown is the property
// "backgroundColor".
class FadingTapRow : public TapRow
{
    Q_OBJECT

public:
    static constexpr int kFadeMs = 200;

    FadingTapRow(Action action, int radius, bool reducedMotion, QWidget *parent = nullptr);

    // The colour itself with no opacity: a fade from it to the colour only changes the opacity,
    // where one from transparent black would pass through grey.
    static QColor transparentOf(QColor color);

    QColor background() const;
    // Shows the colour at once, ending a fade under way.
    void setBackground(const QColor &color);
    // Fades from the colour shown to this one; nothing runs when they are the same.
    void fadeBackground(const QColor &color);
    // The fade, named "row-background-fade"; it reports each colour as it draws it.
    QVariantAnimation *backgroundFade() const { return fade_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void show(const QColor &color);

    int radius_;
    QVariantAnimation *fade_;
};

} // namespace shell
