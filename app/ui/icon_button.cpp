#include "ui/icon_button.h"

#include "ui/plain_text.h"
#include "ui/tessik_icon.h"

#include <QToolButton>

#include <algorithm>

namespace shell {

namespace {

constexpr char kIconNameProperty[] = "tessikIconName";

} // namespace

QToolButton *iconButton(const QString &icon, qreal iconSize, const QString &tooltip,
                        const QColor &color, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    const int side = qRound(iconSize);
    button->setIcon(QIcon(TessikIcon::pixmap(icon, iconSize, color, button->devicePixelRatioF())));
    button->setIconSize(QSize(side, side));
    button->setProperty(kIconNameProperty, icon);
    // Icon buttons are often named after a chapter or a bookmark.
    button->setToolTip(plainToolTip(tooltip));
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumSize(36, 36);
    return button;
}

void recolourIconButton(QToolButton *button, const QColor &color)
{
    const QString icon = button->property(kIconNameProperty).toString();
    button->setIcon(QIcon(
        TessikIcon::pixmap(icon, button->iconSize().width(), color, button->devicePixelRatioF())));
}

QString buttonSizeRules(std::optional<int> width, int height)
{
    QString rules = QStringLiteral("min-height: %1px; max-height: %1px;").arg(height);
    if (width)
        rules += QStringLiteral(" min-width: %1px; max-width: %1px;").arg(*width);
    return rules;
}

void setIconButtonSide(QToolButton *button, int side)
{
    const int icon = button->iconSize().width();
    const int padding = std::max(0, (side - icon) / 2);
    const int inner = side - 2 * padding;
    button->setStyleSheet(QStringLiteral("QToolButton { padding: %1px; %2 }")
                              .arg(padding)
                              .arg(buttonSizeRules(inner, inner)));
    button->setFixedSize(side, side);
}

} // namespace shell
