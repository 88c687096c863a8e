#pragma once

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
    qreal size_;
};

} // namespace shell
