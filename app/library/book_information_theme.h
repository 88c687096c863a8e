#pragma once

#include "ui/tessik_theme.h"

#include <optional>

class QLabel;

namespace library {

// The band colour behind the book pages' hero: the surface container colour, else the surface.
QColor bookInformationHero(const shell::TessikTheme &theme);

// The app theme as the book information page and editor use it: muted icons, outlined fields
// with a primary focus edge, buttons of at least 44 with rounded corners.
shell::TessikTheme bookInformationTheme(const shell::TessikTheme &theme);

// A wrapping plain-text label in the body face at `size` and `weight`; the editor's longer
// help and error lines ask for a looser `lineHeight`.
QLabel *bookInformationLabel(const QString &text, qreal size, int weight, const QColor &color,
                             const shell::TessikTheme &theme,
                             std::optional<qreal> lineHeight = std::nullopt);

} // namespace library
