#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

namespace shell {

// A turning ring moves on by this many degrees every frame of this length: ten frames a second
// still read as turning, and every frame repaints whatever lies under the ring, which long work
// behind it (linking thousands of books) should not pay for sixty times a second.
inline constexpr int kRingFrameMs = 100;
inline constexpr int kRingDegreesPerFrame = 36;

// A ring's arc within `bounds`: a short arc at `angle` degrees while spinning, a still half ring
// without one.
void drawRing(QPainter &painter, const QRectF &bounds, const QColor &color,
              std::optional<int> angle);

// The small progress ring beside "Opening book…": spinning, or a still half ring when motion is
// reduced.
class OpeningRing : public QWidget
{
    Q_OBJECT

public:
    OpeningRing(const QColor &color, bool reducedMotion, QWidget *parent = nullptr);
    bool spinning() const { return timer_ != 0; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QColor color_;
    int timer_ = 0;
    int angle_ = 0;
};

} // namespace shell
