#pragma once

#include <QImage>
#include <QWidget>

namespace shell {

// The brand mark "assets/brand/header-logo.png", tinted for the theme it sits in.
class TessikLogo : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kLightTint = QColor::fromRgba(0xFF33708A);

    explicit TessikLogo(qreal size, QWidget *parent = nullptr);

    // FF33708A in light themes, the theme's primary colour in dark ones.
    QColor tint() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The mark decoded, scaled and tinted: kept until the tint or the pixel ratio changes, as a
    // window repaints the logo whenever anything over it moves.
    QImage tinted(QColor tint, qreal ratio);

    qreal size_;
    QImage tinted_;
    QColor tintedWith_;
    qreal tintedRatio_ = 0;
};

} // namespace shell
