#include "icon_button.h"

#include "tessik_icon.h"

#include <QToolButton>

namespace shell {

QToolButton *iconButton(const QString &icon, qreal iconSize, const QString &tooltip,
                        const QColor &color, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    const int side = qRound(iconSize);
    button->setIcon(QIcon(TessikIcon::pixmap(icon, iconSize, color, button->devicePixelRatioF())));
    button->setIconSize(QSize(side, side));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumSize(36, 36);
    return button;
}

} // namespace shell
