#include "ui/panel_rows.h"

#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace shell {

TapRow *iconTextRow(const QString &icon, qreal iconSize, const QString &text, const QColor &color,
                    TapRow::Action action, const TessikTheme &theme)
{
    auto *row = new TapRow(std::move(action));
    row->setAccessibleName(text);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    const QColor shown = color.isValid() ? color : theme.scheme.onSurface;
    layout->addWidget(new TessikIcon(icon, iconSize, shown, row));
    QLabel *label = plainLabel(text, row);
    TextStyle style = textStyle(theme, TextRole::BodyLarge);
    style.color = shown;
    applyTextStyle(label, style, theme);
    layout->addWidget(label, 1);
    return row;
}

QFrame *panelDivider()
{
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty(kDividerProperty, true);
    return divider;
}

QPushButton *panelButton(const QString &text, const QString &variant)
{
    auto *button = new QPushButton(text);
    button->setProperty(kVariantProperty, variant);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace shell
