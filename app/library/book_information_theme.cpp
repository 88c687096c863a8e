#include "library/book_information_theme.h"

#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QLabel>

namespace library {

namespace {

QColor either(const QColor &first, const QColor &second)
{
    return first.isValid() ? first : second;
}

} // namespace

QColor bookInformationHero(const shell::TessikTheme &theme)
{
    return either(theme.scheme.surfaceContainer, theme.scheme.surface);
}

shell::TessikTheme bookInformationTheme(const shell::TessikTheme &theme)
{
    const shell::ColorScheme &s = theme.scheme;
    const QColor muted = either(s.onSurfaceVariant, s.onSurface);
    const QColor outline = either(s.outline, s.onSurface);
    shell::TessikTheme t = theme;
    t.icons = {18, muted};
    t.iconButtons.foreground = muted;
    t.iconButtons.minimumSize = 44;
    t.dividerColor = outline;
    t.dividers.color = outline;
    t.inputs.fill = either(theme.inputs.fill, bookInformationHero(theme));
    t.inputs.border = outline;
    t.inputs.focusedBorder = s.primary;
    t.inputs.radius = 10;
    t.inputs.hint.color = muted;
    t.inputs.hint.size = 14;
    t.inputs.horizontalPadding = 14;
    t.inputs.verticalPadding = 12;
    t.buttons.textButtonForeground = s.primary;
    t.buttons.minimumHeight = 44;
    t.buttons.radius = 12;
    t.buttons.outlinedEdge = {outline, 1};
    t.buttons.text.family = shell::kInterFont;
    t.buttons.text.size = 14;
    t.buttons.text.weight = 500;
    return t;
}

QLabel *bookInformationLabel(const QString &text, qreal size, int weight, const QColor &color,
                             const shell::TessikTheme &theme, std::optional<qreal> lineHeight)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.size = size;
    style.weight = weight;
    if (lineHeight)
        style.lineHeight = lineHeight;
    style.color = color;
    shell::applyTextStyle(label, style, theme);
    return label;
}

} // namespace library
