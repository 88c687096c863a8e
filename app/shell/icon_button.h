#pragma once

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

namespace shell {

// A flat button showing one brand icon, with a tooltip that is also its accessible name.
QToolButton *iconButton(const QString &icon, qreal iconSize, const QString &tooltip,
                        const QColor &color, QWidget *parent = nullptr);
// Makes an icon button exactly side × side; the theme's own padding and minimum would otherwise
// win over a fixed size once the style sheet polishes the button.
void setIconButtonSide(QToolButton *button, int side);

} // namespace shell
