#include "reader/reader_text_settings.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/reader_page_colors.h"
#include "reader/reader_preference_control.h"
#include "ui/capitalize.h"
#include "ui/fitting_scroll_area.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr int kControlWidth = 150;
constexpr int kMinFontSize = 10;
constexpr int kMaxFontSize = 40;

QString uniqueAnchorKey(const QString &key)
{
    static quint64 next = 0;
    return QStringLiteral("reader-preference-anchor-%1-").arg(++next) + key;
}

QLabel *styledLabel(const QString &text, const shell::TextStyle &style,
                    const shell::TessikTheme &theme)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    shell::applyTextStyle(label, style, theme);
    return label;
}

} // namespace

const QList<ReaderThemeTile> &ReaderTextSettings::themeTiles()
{
    static const QList<ReaderThemeTile> tiles{
        {QStringLiteral("white"), readerPageColors(QStringLiteral("white")).background,
         QColor::fromRgba(0xFF1B2A40)},
        {QStringLiteral("sepia"), readerPageColors(QStringLiteral("sepia")).background,
         QColor::fromRgba(0xFF403A2D)},
        {QStringLiteral("grey"), readerPageColors(QStringLiteral("grey")).background,
         QColor::fromRgba(0xFFFFFFFF)},
        {QStringLiteral("black"), readerPageColors(QStringLiteral("black")).background,
         QColor::fromRgba(0xFFFFFFFF)},
    };
    return tiles;
}

std::optional<int> ReaderTextSettings::steppedFontSize(const QJsonValue &current, int step)
{
    if (!current.isDouble() || !std::isfinite(current.toDouble()))
        return std::nullopt;
    const double whole = std::trunc(current.toDouble());
    return static_cast<int>(std::clamp(whole + step, double(kMinFontSize), double(kMaxFontSize)));
}

ReaderTextSettings::ReaderTextSettings(app::HalvoController &controller,
                                       const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("reader-text-settings"));
    for (const char *key : {"margin", "lineSpacing", "textAlignment"})
        anchorKeys_.insert(QLatin1String(key), uniqueAnchorKey(QLatin1String(key)));
    redraw();
}

void ReaderTextSettings::build(QVBoxLayout *column)
{
    auto *scroll = new shell::FittingScrollArea;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(styledLabel(QStringLiteral("Themes"),
                                  shell::textStyle(theme_, shell::TextRole::TitleMedium), theme_));
    layout->addSpacing(12);
    layout->addWidget(themeRow());
    layout->addSpacing(16);
    layout->addWidget(
        settingRow(QStringLiteral("typeface"), QStringLiteral("Typeface"), typefaceButton()));
    layout->addWidget(typefaceNote());
    layout->addSpacing(12);
    layout->addWidget(
        settingRow(QStringLiteral("font-size"), QStringLiteral("Font size"), fontSizeBox()));
    const std::pair<const char *, const char *> controls[] = {
        {"margin", "Margin"}, {"lineSpacing", "Line spacing"}, {"textAlignment", "Alignment"}};
    for (const auto &[key, title] : controls) {
        const QString name = QLatin1String(key);
        layout->addWidget(settingRow(
            name, QLatin1String(title),
            new ReaderPreferenceControl(controller_, name, anchorKeys_.value(name), theme_)));
    }
    layout->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(scroll);
}

QWidget *ReaderTextSettings::themeRow()
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const QJsonValue current = controller_.preferences().value(QLatin1String("theme"));
    for (const ReaderThemeTile &tile : themeTiles())
        line->addWidget(themeTile(tile, current == QJsonValue(tile.key)), 1);
    return row;
}

QWidget *ReaderTextSettings::themeTile(const ReaderThemeTile &tile, bool current)
{
    auto *padding = new QWidget;
    auto *outer = new QVBoxLayout(padding);
    outer->setContentsMargins(4, 0, 4, 0);
    const QString key = tile.key;
    auto *box = new shell::TapRow([&controller = controller_, key] {
        shell::startAction(controller,
                           controller.setPreferences(QJsonObject{{QStringLiteral("theme"), key}}));
    });
    box->setObjectName(QStringLiteral("reader-theme-") + key);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setCursor(Qt::PointingHandCursor);
    box->setFixedHeight(74);
    const QString name = shell::capitalize(key);
    box->setAccessibleName(name);
    box->setAccessibleDescription(current ? QStringLiteral("Selected") : QString());
    box->setProperty("selected", current);
    box->setStyleSheet(
        QStringLiteral("shell--TapRow#%1 { background: %2; border-radius: 16px; "
                       "border: %3px solid %4; }")
            .arg(box->objectName(), shell::cssColor(tile.background))
            .arg(current ? 2 : 1)
            .arg(shell::cssColor(current ? theme_.scheme.onSurface : theme_.dividerColor)));
    auto *column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);
    shell::TextStyle sample;
    sample.family = shell::kGeistFont;
    sample.size = 20;
    sample.weight = 600;
    sample.color = tile.text;
    shell::TextStyle caption;
    caption.size = 12;
    caption.weight = 600;
    caption.color = tile.text;
    for (QLabel *label :
         {styledLabel(QStringLiteral("Aa"), sample, theme_), styledLabel(name, caption, theme_)}) {
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    outer->addWidget(box);
    return padding;
}

QWidget *ReaderTextSettings::settingRow(const QString &name, const QString &title, QWidget *control)
{
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("reader-setting-") + name);
    row->setStyleSheet(QStringLiteral("QFrame#%1 { border-top: 1px solid %2; }")
                           .arg(row->objectName(), shell::cssColor(theme_.dividerColor)));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 16, 0, 16);
    line->setSpacing(12);
    line->addWidget(
        styledLabel(title, shell::textStyle(theme_, shell::TextRole::TitleMedium), theme_), 1);
    control->setFixedWidth(kControlWidth);
    line->addWidget(control);
    return row;
}

QWidget *ReaderTextSettings::typefaceButton()
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("reader-typeface"));
    button->setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    const QString name = controller_.readerFontName();
    button->setAccessibleName(name);
    auto *line = new QHBoxLayout(button);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(4);
    QLabel *label =
        styledLabel(QString(), shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_);
    label->setObjectName(QStringLiteral("reader-typeface-name"));
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, kControlWidth - 44));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label, 1);
    auto *chevron = new QLabel;
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                                 theme_.scheme.onSurface, devicePixelRatioF()));
    line->addWidget(chevron);
    connect(button, &QPushButton::clicked, this, [this] {
        shell::startAction(controller_, controller_.overlay(QStringLiteral("font")));
    });
    return button;
}

QWidget *ReaderTextSettings::typefaceNote()
{
    const QJsonObject preferences = controller_.preferences();
    const QString name = controller_.readerFontName();
    const bool removed = preferences.value(QLatin1String("removePublisherStyles")).toBool();
    const bool chosen = preferences.value(QLatin1String("bookTypeface")) == QJsonValue(false);
    auto *note = new QWidget;
    note->setObjectName(QStringLiteral("reader-typeface-note"));
    auto *column = new QVBoxLayout(note);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodySmall);
    muted.color = theme_.scheme.onSurfaceVariant;
    const QString text =
        removed ? name + QStringLiteral(" sets all of the text: publisher styles are removed.")
        : chosen
            ? name + QStringLiteral(" sets the book's text; code and mathematics keep their "
                                    "own faces.")
            : QStringLiteral("The book's own typefaces are kept where it names them; ") + name +
                  QStringLiteral(" sets the rest. Choose a typeface to set all its text in it.");
    QLabel *label = styledLabel(text, muted, theme_);
    label->setObjectName(QStringLiteral("reader-typeface-applies"));
    label->setWordWrap(true);
    column->addWidget(label);
    if (chosen && !removed) {
        QPushButton *back = shell::panelButton(QStringLiteral("Use the book's own typefaces"),
                                               QStringLiteral("text"));
        back->setObjectName(QStringLiteral("reader-typeface-book"));
        connect(back, &QPushButton::clicked, this, [this] {
            shell::startAction(controller_, controller_.setPreferences(QJsonObject{
                                                {QStringLiteral("bookTypeface"), true}}));
        });
        column->addWidget(back, 0, Qt::AlignLeft);
    }
    return note;
}

QWidget *ReaderTextSettings::fontSizeBox()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("reader-font-size-box"));
    box->setFixedHeight(32);
    box->setStyleSheet(QStringLiteral("QFrame#reader-font-size-box { border: 1px solid %1; "
                                      "border-radius: 8px; }")
                           .arg(shell::cssColor(theme_.dividerColor)));
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const QJsonValue current = controller_.preferences().value(QLatin1String("fontSize"));
    auto stepButton = [&](const QString &icon, const QString &tip, const QString &name, int step) {
        QToolButton *button = shell::iconButton(icon, 16, tip, theme_.scheme.onSurface, box);
        button->setObjectName(name);
        connect(button, &QToolButton::clicked, this, [this, current, step] {
            if (const std::optional<int> size = steppedFontSize(current, step))
                shell::startAction(controller_, controller_.setPreferences(QJsonObject{
                                                    {QStringLiteral("fontSize"), *size}}));
        });
        return button;
    };
    line->addWidget(stepButton(QStringLiteral("Minus"), QStringLiteral("Decrease font size"),
                               QStringLiteral("reader-font-size-decrease"), -1));
    const QString shown =
        current.isDouble() ? QString::number(std::trunc(current.toDouble())) + QStringLiteral("px")
                           : QString();
    QLabel *size =
        styledLabel(shown, shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_);
    size->setObjectName(QStringLiteral("reader-font-size"));
    size->setAlignment(Qt::AlignCenter);
    line->addWidget(size, 1);
    line->addWidget(stepButton(QStringLiteral("Plus"), QStringLiteral("Increase font size"),
                               QStringLiteral("reader-font-size-increase"), 1));
    return box;
}

} // namespace reader
