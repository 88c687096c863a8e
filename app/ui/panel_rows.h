#pragma once

#include "ui/tap_row.h"
#include "ui/tessik_theme.h"

#include <QColor>
#include <QString>

class QFrame;
class QPushButton;

namespace shell {

// The rows and buttons the small built-in panels are made of.

// An icon and a text in a tappable row; the icon and text take `color` (the text colour when
// invalid).
TapRow *iconTextRow(const QString &icon, qreal iconSize, const QString &text, const QColor &color,
                    TapRow::Action action, const TessikTheme &theme);
// A thin horizontal line in the divider colour.
QFrame *panelDivider();
// A push button in one of the theme's variants: "text", "outlined" or "filled".
QPushButton *panelButton(const QString &text, const QString &variant);

} // namespace shell
