#include "ui/theme_style.h"

#include <QGraphicsDropShadowEffect>
#include <QStringList>
#include <QWidget>

#include <array>

namespace shell {

namespace {

// The label of a disabled filled button, over the button's own colour.
constexpr qreal kBusyLabelOpacity = 0.9;

QString px(qreal value)
{
    return QString::number(value) + QStringLiteral("px");
}

// In the order of TextRole.
constexpr std::array<TextStyle TextTheme::*, 9> kTextRoles{
    &TextTheme::bodyLarge,     &TextTheme::bodyMedium,     &TextTheme::bodySmall,
    &TextTheme::labelSmall,    &TextTheme::titleLarge,     &TextTheme::titleMedium,
    &TextTheme::headlineLarge, &TextTheme::headlineMedium, &TextTheme::headlineSmall,
};

QString fontRules(const TextStyle &style, const TessikTheme &theme)
{
    const QString family = style.family.isEmpty() ? theme.fontFamily : style.family;
    QString rules = QStringLiteral("font-family: \"%1\"; font-size: %2; font-weight: %3;")
                        .arg(family, px(style.size))
                        .arg(style.weight);
    if (style.color.isValid())
        rules += QStringLiteral(" color: %1;").arg(cssColor(style.color));
    return rules;
}

QString buttonRules(const TessikTheme &t)
{
    const ButtonLook &b = t.buttons;
    const QString shape =
        QStringLiteral("%1 border-radius: %2; padding: 0 %3; min-height: %4;")
            .arg(fontRules(b.text, t), px(b.radius), px(b.horizontalPadding), px(b.minimumHeight));
    const QColor hover =
        QColor(t.scheme.onSurface.red(), t.scheme.onSurface.green(), t.scheme.onSurface.blue(), 20);
    QString sheet;
    sheet += QStringLiteral("QPushButton { %1 border: none; background: %2; color: %3; }\n")
                 .arg(shape, cssColor(t.scheme.primary), cssColor(t.scheme.onPrimary));
    sheet += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent;"
                            " color: %1; }\n")
                 .arg(cssColor(b.textButtonForeground));
    sheet += QStringLiteral("QPushButton[variant=\"outlined\"] { background: transparent;"
                            " color: %1; border: %2 solid %3; }\n")
                 .arg(cssColor(t.scheme.primary), px(b.outlinedEdge.width),
                      cssColor(b.outlinedEdge.color));
    sheet += QStringLiteral("QPushButton[variant=\"text\"]:hover,"
                            " QPushButton[variant=\"outlined\"]:hover { background: %1; }\n")
                 .arg(cssColor(hover));
    // A filled button that is busy ("Saving…") keeps its label readable on its own colour; the
    // unfilled ones fade their label as usual.
    QColor busyLabel = t.scheme.onPrimary;
    busyLabel.setAlphaF(kBusyLabelOpacity);
    sheet += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(cssColor(busyLabel));
    sheet += QStringLiteral("QPushButton[variant=\"text\"]:disabled,"
                            " QPushButton[variant=\"outlined\"]:disabled { color: %1; }\n")
                 .arg(cssColor(QColor(t.scheme.onSurface.red(), t.scheme.onSurface.green(),
                                      t.scheme.onSurface.blue(), 97)));
    const IconButtonLook &i = t.iconButtons;
    sheet += QStringLiteral("QToolButton { border: none; background: transparent; color: %1;"
                            " padding: %2; min-width: %3; min-height: %3; border-radius: %4; }\n")
                 .arg(cssColor(i.foreground), px(i.padding), px(i.minimumSize - 2 * i.padding),
                      px(i.radius));
    sheet += QStringLiteral("QToolButton:hover { background: %1; }\n").arg(cssColor(hover));
    return sheet;
}

QString inputRules(const TessikTheme &t)
{
    const InputLook &i = t.inputs;
    QString sheet;
    sheet +=
        QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: %1; color: %2;"
                       " border: 1px solid %3; border-radius: %4; padding: %5 %6;"
                       " font-size: %7; }\n")
            .arg(cssColor(i.fill), cssColor(t.scheme.onSurface), cssColor(i.border), px(i.radius),
                 px(i.verticalPadding), px(i.horizontalPadding), px(i.hint.size));
    sheet += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus"
                            " { border-color: %1; }\n")
                 .arg(cssColor(i.focusedBorder));
    return sheet;
}

QString frameRules(const TessikTheme &t)
{
    QString sheet;
    sheet += QStringLiteral("QFrame[card=\"true\"] { background: %1; border: 1px solid %2;"
                            " border-radius: %3; }\n")
                 .arg(cssColor(t.cards.color), cssColor(t.cards.edge), px(t.cards.radius));
    const BorderSide edge = tessikDialogEdge(t);
    sheet += QStringLiteral("QFrame[dialog=\"true\"] { background: %1; border: %2 solid %3;"
                            " border-radius: %4; }\n")
                 .arg(cssColor(t.dialogs.background), px(edge.width), cssColor(edge.color),
                      px(t.dialogs.radius));
    sheet += QStringLiteral("QFrame[divider=\"true\"] { background: %1; border: none;"
                            " min-height: %2; max-height: %2; }\n")
                 .arg(cssColor(t.dividers.color), px(t.dividers.thickness));
    const ListRowLook &l = t.listRows;
    sheet += QStringLiteral("QListView, QListWidget { background: transparent; border: none;"
                            " color: %1; }\n"
                            "QListView::item, QListWidget::item { padding: %2 0; }\n"
                            "QListView::item:selected, QListWidget::item:selected"
                            " { background: %3; color: %4; }\n")
                 .arg(cssColor(l.title.color), px(l.minimumVerticalPadding),
                      cssColor(l.selectedFill), cssColor(l.selectedForeground));
    sheet += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
                 .arg(cssColor(t.dialogs.background), cssColor(t.scheme.onSurface),
                      cssColor(tessikDialogEdge(t).color));
    sheet += QStringLiteral("QScrollArea { background: transparent; border: none; }\n");
    return sheet;
}

// Thin bars with a rounded thumb in the theme's muted colour over no track, in place of the
// platform style's wide grey ones.
QString scrollBarRules(const TessikTheme &t)
{
    QColor thumb = t.scheme.onSurfaceVariant;
    thumb.setAlphaF(kScrollThumbOpacity);
    QColor pressed = t.scheme.onSurfaceVariant;
    pressed.setAlphaF(kScrollThumbActiveOpacity);
    const QString thickness = px(kScrollBarThickness);
    const QString radius = px((kScrollBarThickness - 2 * kScrollThumbInset) / 2.0);
    const QString inset = px(kScrollThumbInset);
    QString sheet;
    sheet += QStringLiteral("QScrollBar { background: transparent; border: none; margin: 0; }\n"
                            "QScrollBar:vertical { width: %1; }\n"
                            "QScrollBar:horizontal { height: %1; }\n")
                 .arg(thickness);
    sheet +=
        QStringLiteral("QScrollBar::handle { background: %1; border-radius: %2; margin: %3; }\n"
                       "QScrollBar::handle:vertical { min-height: 32px; }\n"
                       "QScrollBar::handle:horizontal { min-width: 32px; }\n"
                       "QScrollBar::handle:hover, QScrollBar::handle:pressed"
                       " { background: %4; }\n")
            .arg(cssColor(thumb), radius, inset, cssColor(pressed));
    sheet += QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0;"
                            " border: none; background: none; }\n"
                            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n");
    return sheet;
}

} // namespace

QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPalette themePalette(const TessikTheme &theme)
{
    const ColorScheme &s = theme.scheme;
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, theme.pageBackground);
        p.setColor(group, QPalette::WindowText, s.onSurface);
        p.setColor(group, QPalette::Base, s.surface);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainer);
        p.setColor(group, QPalette::Text, s.onSurface);
        p.setColor(group, QPalette::Button, s.surface);
        p.setColor(group, QPalette::ButtonText, s.onSurface);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::ToolTipBase, theme.dialogs.background);
        p.setColor(group, QPalette::ToolTipText, s.onSurface);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::Mid, theme.dividerColor);
        p.setColor(group, QPalette::Light, s.surfaceContainerHighest);
        p.setColor(group, QPalette::Dark, s.onSurfaceVariant);
    }
    return p;
}

QString themeStyleSheet(const TessikTheme &theme)
{
    // A style sheet stops palettes from reaching child widgets, so the colours every widget
    // reads (text, selection) travel in the sheet itself.
    const QString everyWidget =
        QStringLiteral("* { color: %1; selection-background-color: %2; selection-color: %3; }\n")
            .arg(cssColor(theme.scheme.onSurface), cssColor(theme.scheme.primary),
                 cssColor(theme.scheme.onPrimary));
    return everyWidget + buttonRules(theme) + inputRules(theme) + frameRules(theme) +
           scrollBarRules(theme);
}

QFont textStyleFont(const TextStyle &style, const TessikTheme &theme)
{
    QFont font(style.family.isEmpty() ? theme.fontFamily : style.family);
    font.setPixelSize(qRound(style.size));
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    if (style.letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    return font;
}

void applyTheme(QWidget *root, const TessikTheme &theme)
{
    QFont font(theme.fontFamily);
    font.setPixelSize(14);
    root->setFont(font);
    root->setPalette(themePalette(theme));
    root->setAutoFillBackground(true);
    root->setStyleSheet(themeStyleSheet(theme));
}

const TextStyle &textStyle(const TessikTheme &theme, TextRole role)
{
    return theme.text.*kTextRoles.at(static_cast<std::size_t>(role));
}

void applyTextStyle(QWidget *widget, const TextStyle &style, const TessikTheme &theme)
{
    widget->setFont(textStyleFont(style, theme));
    if (style.color.isValid())
        setStyleSheetIfChanged(widget, QStringLiteral("color: %1;").arg(cssColor(style.color)));
}

void setStyleSheetIfChanged(QWidget *widget, const QString &styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

void applyTextStyle(QWidget *widget, TextRole role, const TessikTheme &theme)
{
    applyTextStyle(widget, textStyle(theme, role), theme);
}

bool paletteIsDark(const QPalette &palette)
{
    // Light text is drawn on dark themes.
    return palette.color(QPalette::WindowText).lightnessF() > 0.5;
}

void styleMenuCard(QWidget *card, const TessikTheme &theme)
{
    card->setAttribute(Qt::WA_StyledBackground);
    const DialogLook &look = theme.dialogs;
    const BorderSide edge = tessikDialogEdge(theme);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3px solid %4; "
                                       "border-radius: 12px; }")
                            .arg(card->objectName(), cssColor(look.background))
                            .arg(edge.width)
                            .arg(cssColor(edge.color)));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(look.elevation > 0 ? look.elevation : 18);
    shadow->setOffset(0, 4);
    shadow->setColor(look.shadowColor.isValid() ? look.shadowColor : QColor(0, 0, 0, 60));
    card->setGraphicsEffect(shadow);
}

} // namespace shell
