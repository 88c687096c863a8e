#pragma once

#include <QString>

#include <optional>

namespace reader {

// The size of a bar button as style sheet rules. Sizes go in the button's own sheet: a sheet's
// sizes win over the widget's, and the theme's sheet gives every tool button a smaller minimum.
inline QString buttonSizeRules(std::optional<int> width, int height)
{
    QString rules = QStringLiteral("min-height: %1px; max-height: %1px;").arg(height);
    if (width)
        rules += QStringLiteral(" min-width: %1px; max-width: %1px;").arg(*width);
    return rules;
}

} // namespace reader
