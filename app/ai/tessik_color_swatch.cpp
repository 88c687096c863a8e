#include "ai/tessik_color_swatch.h"

#include "study/highlight_category.h"
#include "ui/plain_text.h"

#include <QPainter>

namespace shell {

TessikColorSwatch::TessikColorSwatch(const QString &family, bool selected,
                                     std::function<void()> onTap, const QString &label,
                                     QWidget *parent)
    : QAbstractButton(parent)
    , family_(family)
    , selected_(selected)
{
    setFixedSize(sizeHint());
    setToolTip(plainToolTip(label));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

QSize TessikColorSwatch::sizeHint() const
{
    return {kSide + 2 * kMargin, kSide + 2 * kMargin};
}

void TessikColorSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(kMargin, kMargin, kSide, kSide);
    const auto color = study::highlightColor(family_);
    // A name outside the five categories has no colour: only its outline is drawn.
    painter.setPen(color ? QPen(Qt::NoPen) : QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(color ? QBrush(*color) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(square, 8, 8);
    if (isDown()) {
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawRoundedRect(square, 8, 8);
    }
}

} // namespace shell
