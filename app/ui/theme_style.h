#pragma once

#include "ui/tessik_theme.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

namespace shell {

// Scroll bars everywhere in the window: thickness, the thumb's distance from the bar's edges and
// the opacity of the muted colour it is drawn in (at rest, and hovered or dragged).
inline constexpr int kScrollBarThickness = 10;
inline constexpr int kScrollThumbInset = 2;
inline constexpr qreal kScrollThumbOpacity = 0.45;
inline constexpr qreal kScrollThumbActiveOpacity = 0.75;

// Names for the dynamic properties the generated style sheet selects on.
inline constexpr char kVariantProperty[] = "variant"; // "text", "outlined" or "filled"
inline constexpr char kCardProperty[] = "card";
inline constexpr char kDialogProperty[] = "dialog";
inline constexpr char kDividerProperty[] = "divider";

// The Qt side of a theme: a palette whose roles carry the colour scheme, and a style sheet for
// the shared components. Both are generated afresh from the theme every time.
QPalette themePalette(const TessikTheme &theme);
QString themeStyleSheet(const TessikTheme &theme);
QFont textStyleFont(const TextStyle &style, const TessikTheme &theme);

// Applies palette, style sheet and font to a subtree; the screens' widgets inherit them.
void applyTheme(QWidget *root, const TessikTheme &theme);
// The look of a menu card anchored at its button: the dialog background, its edge, rounded
// corners and a drop shadow. The card's object name must be set first.
void styleMenuCard(QWidget *card, const TessikTheme &theme);
enum class TextRole {
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelSmall,
    TitleLarge,
    TitleMedium,
    HeadlineLarge,
    HeadlineMedium,
    HeadlineSmall,
};

const TextStyle &textStyle(const TessikTheme &theme, TextRole role);
// Gives a label (or any text widget) a text style: font, spacing and colour.
void applyTextStyle(QWidget *widget, const TextStyle &style, const TessikTheme &theme);
void applyTextStyle(QWidget *widget, TextRole role, const TessikTheme &theme);

// Sets a widget's own style sheet unless it already has that text. Qt polishes the widget and
// its whole subtree again at every set, even of the same text, and the reader's bars restyle
// themselves at each change of the controller's state.
void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet);

bool paletteIsDark(const QPalette &palette);
// A colour as style sheets write it, alpha included.
QString cssColor(const QColor &color);

} // namespace shell
