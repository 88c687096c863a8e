#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QToolButton;
class QWidget;

namespace shell {

// A flat button showing one brand icon, with a tooltip that is also its accessible name.
QToolButton *iconButton(const QString &icon, qreal iconSize, const QString &tooltip,
                        const QColor &color, QWidget *parent = nullptr);
// Redraws an icon button's icon in another colour (the theme changed under it).
void recolourIconButton(QToolButton *button, const QColor &color);
// The size of a button as style sheet rules, for the button's own sheet: a sheet's sizes win
// over the widget's, and the theme's sheet gives every tool button a smaller minimum.
QString buttonSizeRules(std::optional<int> width, int height);
// Makes an icon button exactly side × side; the theme's own padding and minimum would otherwise
// win over a fixed size once the style sheet polishes the button.
void setIconButtonSide(QToolButton *button, int side);

} // namespace shell
