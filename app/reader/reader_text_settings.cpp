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
#include <QPointer>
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

// A plain-text label; its style is given with the theme it is drawn in.
QLabel *styledLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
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
    : ThemedPanel(theme, parent)
    , controller_(controller)
{
    setObjectName(QStringLiteral("reader-text-settings"));
    build();
    refresh();
    connect(&controller_, &app::HalvoController::changed, this, &ReaderTextSettings::refresh);
}

void ReaderTextSettings::setTheme(const shell::TessikTheme &theme)
{
    theme_ = theme;
    shown_.reset();
    refresh();
}

void ReaderTextSettings::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *scroll = new shell::FittingScrollArea;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    heading_ = styledLabel(QStringLiteral("Themes"));
    layout->addWidget(heading_);
    layout->addSpacing(12);
    layout->addWidget(themeRow());
    layout->addSpacing(16);
    layout->addWidget(
        settingRow(QStringLiteral("typeface"), QStringLiteral("Typeface"), typefaceButton()));
    typefaceNote_ = new QWidget;
    typefaceNote_->setObjectName(QStringLiteral("reader-typeface-note"));
    auto *noteColumn = new QVBoxLayout(typefaceNote_);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    noteColumn->setSpacing(4);
    layout->addWidget(typefaceNote_);
    layout->addSpacing(12);
    layout->addWidget(
        settingRow(QStringLiteral("font-size"), QStringLiteral("Font size"), fontSizeBox()));
    const std::pair<const char *, const char *> controls[] = {
        {"margin", "Margin"}, {"lineSpacing", "Line spacing"}, {"textAlignment", "Alignment"}};
    for (const auto &[key, title] : controls) {
        const QString name = QLatin1String(key);
        controls_.append(
            new ReaderPreferenceControl(controller_, name, uniqueAnchorKey(name), theme_));
        layout->addWidget(settingRow(name, QLatin1String(title), controls_.last()));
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
    for (const ReaderThemeTile &tile : themeTiles())
        line->addWidget(themeTile(tile), 1);
    return row;
}

QWidget *ReaderTextSettings::themeTile(const ReaderThemeTile &tile)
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
    box->setAccessibleName(shell::capitalize(key));
    auto *column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);
    ThemeTileView view{tile, box, {}};
    for (const QString &text : {QStringLiteral("Aa"), shell::capitalize(key)}) {
        QLabel *label = styledLabel(text);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
        view.labels.append(label);
    }
    tiles_.append(view);
    outer->addWidget(box);
    return padding;
}

QWidget *ReaderTextSettings::settingRow(const QString &name, const QString &title, QWidget *control)
{
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("reader-setting-") + name);
    rows_.append(row);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 16, 0, 16);
    line->setSpacing(12);
    rowTitles_.append(styledLabel(title));
    line->addWidget(rowTitles_.last(), 1);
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
    auto *line = new QHBoxLayout(button);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(4);
    typefaceName_ = styledLabel(QString());
    typefaceName_->setObjectName(QStringLiteral("reader-typeface-name"));
    typefaceName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(typefaceName_, 1);
    typefaceChevron_ = new QLabel;
    typefaceChevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(typefaceChevron_);
    connect(button, &QPushButton::clicked, this, [this] {
        shell::startAction(controller_, controller_.overlay(QStringLiteral("font")));
    });
    return button;
}

void ReaderTextSettings::fillTypefaceNote(const QJsonObject &preferences, const QString &name)
{
    QLayout *column = typefaceNote_->layout();
    // Later, not now: the way back's own click may be what changed the preferences.
    while (QLayoutItem *item = column->takeAt(0)) {
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    const bool removed = preferences.value(QLatin1String("removePublisherStyles")).toBool();
    const bool chosen = preferences.value(QLatin1String("bookTypeface")) == QJsonValue(false);
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodySmall);
    muted.color = theme_.scheme.onSurfaceVariant;
    const QString text =
        removed ? name + QStringLiteral(" sets all of the text: publisher styles are removed.")
        : chosen
            ? name + QStringLiteral(" sets the book's text; code and mathematics keep their "
                                    "own faces.")
            : QStringLiteral("The book's own typefaces are kept where it names them; ") + name +
                  QStringLiteral(" sets the rest. Choose a typeface to set all its text in it.");
    QLabel *label = styledLabel(text);
    shell::applyTextStyle(label, muted, theme_);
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
        column->addWidget(back);
        column->setAlignment(back, Qt::AlignLeft);
    }
    // Laid into a shown panel, the new rows would otherwise show only a turn later.
    if (typefaceNote_->isVisible())
        for (int index = 0; index < column->count(); ++index)
            column->itemAt(index)->widget()->show();
}

QWidget *ReaderTextSettings::fontSizeBox()
{
    sizeBox_ = new QFrame;
    sizeBox_->setObjectName(QStringLiteral("reader-font-size-box"));
    sizeBox_->setFixedHeight(32);
    auto *line = new QHBoxLayout(sizeBox_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto stepButton = [&](const QString &icon, const QString &tip, const QString &name, int step) {
        QToolButton *button = shell::iconButton(icon, 16, tip, theme_.scheme.onSurface, sizeBox_);
        button->setObjectName(name);
        connect(button, &QToolButton::clicked, this, [this, step] { stepFontSize(step); });
        sizeButtons_.append(button);
        return button;
    };
    line->addWidget(stepButton(QStringLiteral("Minus"), QStringLiteral("Decrease font size"),
                               QStringLiteral("reader-font-size-decrease"), -1));
    size_ = styledLabel(QString());
    size_->setObjectName(QStringLiteral("reader-font-size"));
    size_->setAlignment(Qt::AlignCenter);
    line->addWidget(size_, 1);
    line->addWidget(stepButton(QStringLiteral("Plus"), QStringLiteral("Increase font size"),
                               QStringLiteral("reader-font-size-increase"), 1));
    return sizeBox_;
}

void ReaderTextSettings::refresh()
{
    const QJsonObject preferences = controller_.preferences();
    const QString font = controller_.readerFontName();
    // Most notifications change nothing shown here; restyling costs a polish of every row.
    if (shown_ == std::pair(preferences, font))
        return;
    shown_ = std::pair(preferences, font);
    const shell::TextStyle &title = shell::textStyle(theme_, shell::TextRole::TitleMedium);
    const shell::TextStyle &body = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    shell::applyTextStyle(heading_, title, theme_);
    const QJsonValue theme = preferences.value(QLatin1String("theme"));
    for (const ThemeTileView &view : std::as_const(tiles_))
        styleTile(view, theme == QJsonValue(view.tile.key));
    const QString divider = shell::cssColor(theme_.dividerColor);
    for (QFrame *row : std::as_const(rows_))
        row->setStyleSheet(QStringLiteral("QFrame#%1 { border-top: 1px solid %2; }")
                               .arg(row->objectName(), divider));
    for (QLabel *rowTitle : std::as_const(rowTitles_))
        shell::applyTextStyle(rowTitle, title, theme_);

    fillTypefaceNote(preferences, font);
    typefaceName_->parentWidget()->setAccessibleName(font);
    shell::applyTextStyle(typefaceName_, body, theme_);
    typefaceName_->setText(
        typefaceName_->fontMetrics().elidedText(font, Qt::ElideRight, kControlWidth - 44));
    typefaceChevron_->setPixmap(shell::TessikIcon::pixmap(
        QStringLiteral("ChevronDown"), 16, theme_.scheme.onSurface, devicePixelRatioF()));

    sizeBox_->setStyleSheet(QStringLiteral("QFrame#reader-font-size-box { border: 1px solid %1; "
                                           "border-radius: 8px; }")
                                .arg(divider));
    for (QToolButton *button : std::as_const(sizeButtons_))
        shell::recolourIconButton(button, theme_.scheme.onSurface);
    const QJsonValue size = preferences.value(QLatin1String("fontSize"));
    shell::applyTextStyle(size_, body, theme_);
    size_->setText(size.isDouble()
                       ? QString::number(std::trunc(size.toDouble())) + QStringLiteral("px")
                       : QString());
    for (ReaderPreferenceControl *control : std::as_const(controls_))
        control->refresh(theme_);
}

void ReaderTextSettings::styleTile(const ThemeTileView &view, bool current)
{
    shell::TapRow *box = view.box;
    box->setAccessibleDescription(current ? QStringLiteral("Selected") : QString());
    box->setProperty("selected", current);
    box->setStyleSheet(
        QStringLiteral("shell--TapRow#%1 { background: %2; border-radius: 16px; "
                       "border: %3px solid %4; }")
            .arg(box->objectName(), shell::cssColor(view.tile.background))
            .arg(current ? 2 : 1)
            .arg(shell::cssColor(current ? theme_.scheme.onSurface : theme_.dividerColor)));
    shell::TextStyle sample;
    sample.family = shell::kGeistFont;
    sample.size = 20;
    sample.weight = 600;
    sample.color = view.tile.text;
    shell::TextStyle caption;
    caption.size = 12;
    caption.weight = 600;
    caption.color = view.tile.text;
    shell::applyTextStyle(view.labels.at(0), sample, theme_);
    shell::applyTextStyle(view.labels.at(1), caption, theme_);
}

void ReaderTextSettings::stepFontSize(int step)
{
    const QJsonValue current = requestedSize_
                                   ? QJsonValue(*requestedSize_)
                                   : controller_.preferences().value(QLatin1String("fontSize"));
    if (const std::optional<int> size = steppedFontSize(current, step))
        shell::startAction(controller_, sendFontSize(*size));
}

QCoro::Task<> ReaderTextSettings::sendFontSize(int size)
{
    QPointer<ReaderTextSettings> self(this);
    requestedSize_ = size;
    ++sizeRequests_;
    // Named before awaiting: this compiler mishandles temporaries that live across a co_await.
    QJsonObject change;
    change.insert(QLatin1String("fontSize"), size);
    QCoro::Task<bool> saving = controller_.setPreferences(change);
    const bool saved = co_await saving;
    if (!self)
        co_return;
    // Once every press has its answer (or one failed) the runtime's value is the one to step from.
    if (--sizeRequests_ == 0 || !saved)
        requestedSize_.reset();
}

} // namespace reader
