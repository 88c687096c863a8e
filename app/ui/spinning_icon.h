#pragma once

#include <QColor>
#include <QObject>

class QAbstractButton;

namespace shell {

// A small busy ring drawn as a button's icon, in the place its other states show an icon: it
// turns while the button lives (a still half ring when motion is reduced).
class SpinningIcon : public QObject
{
    Q_OBJECT

public:
    SpinningIcon(QAbstractButton *button, const QColor &color, int size, bool reducedMotion);
    bool spinning() const { return timer_ != 0; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void draw();

    QAbstractButton *button_;
    QColor color_;
    int size_;
    int timer_ = 0;
    int angle_ = 0;
};

} // namespace shell
