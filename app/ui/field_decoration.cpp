#include "ui/field_decoration.h"

#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QAction>
#include <QLineEdit>

#include <algorithm>

namespace shell {

namespace {

const char kLeadingIconAction[] = "leading-icon";

} // namespace

FieldDecoration inputDecoration(const TessikTheme &theme)
{
    FieldDecoration d;
    d.radius = theme.inputs.radius;
    d.enabledBorder = theme.inputs.border;
    d.focusedBorder = theme.inputs.focusedBorder;
    d.fill = theme.inputs.fill;
    d.text = theme.scheme.onSurface;
    d.hintColor = theme.inputs.hint.color;
    d.iconColor = theme.scheme.onSurfaceVariant;
    return d;
}

FieldDecoration appSearchDecoration(const TessikTheme &theme)
{
    FieldDecoration d = inputDecoration(theme);
    d.hint = QStringLiteral("Search highlights, books, or authors…");
    d.iconName = QStringLiteral("Search");
    d.iconSize = 20;
    d.iconPadding = 14;
    d.radius = 24;
    d.enabledBorder =
        theme.brightness() == Brightness::Dark ? QColor(Qt::transparent) : theme.dividerColor;
    d.focusedBorder = theme.scheme.primary;
    return d;
}

void applyFieldDecoration(QLineEdit *field, const FieldDecoration &decoration)
{
    field->setPlaceholderText(decoration.hint);
    // Style sheets carry no placeholder colour; the field's own palette does.
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, decoration.hintColor);
    field->setPalette(palette);
    for (QAction *action : field->actions())
        if (action->objectName() == QLatin1String(kLeadingIconAction))
            field->removeAction(action);
    if (!decoration.iconName.isEmpty()) {
        const QPixmap icon = TessikIcon::pixmap(decoration.iconName, decoration.iconSize,
                                                decoration.iconColor, field->devicePixelRatioF());
        QAction *action = field->addAction(QIcon(icon), QLineEdit::LeadingPosition);
        action->setObjectName(QLatin1String(kLeadingIconAction));
    }
    // A rounded border needs the field at least as tall as its corners.
    const qreal verticalPadding = 10;
    const qreal contentHeight = std::max<qreal>(0, 2 * decoration.radius - 2 * verticalPadding - 2);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: %4px; padding: %5px %6px; min-height: %7px; }"
                       " QLineEdit:focus { border-color: %8; }")
            .arg(cssColor(decoration.fill), cssColor(decoration.text),
                 cssColor(decoration.enabledBorder))
            .arg(decoration.radius)
            .arg(verticalPadding)
            .arg(decoration.iconName.isEmpty() ? 12 : decoration.iconPadding)
            .arg(contentHeight)
            .arg(cssColor(decoration.focusedBorder)));
}

} // namespace shell
