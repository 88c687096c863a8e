#pragma once

#include <QtGlobal>

class QWidget;

namespace shell {

// The width class of the window a view sits in.
struct AppLayout
{
    static constexpr qreal kWideWidth = 1200;
    static constexpr qreal kCompactWidth = 640;

    qreal width = 0;
    // The desktop-wide layout; never on a phone or tablet platform.
    bool wide = false;

    static AppLayout forWidth(qreal width, bool mobilePlatform = false);
    // From the width of the widget's window (the widget itself when it has none).
    static AppLayout of(const QWidget *widget);

    qreal margin() const { return width < kCompactWidth ? 24 : 32; }
    bool compact() const { return width < kCompactWidth; }
};

} // namespace shell
