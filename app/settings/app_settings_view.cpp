#include "settings/app_settings_view.h"

#include "account/account_settings.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "settings/ai_settings.h"
#include "settings/book_folders.h"
#include "study/highlight_category.h"
#include "ui/live_region.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace shell {

namespace {

constexpr int kNarrowWidth = 640;
constexpr int kColumnWidth = 760;

struct ThemeRow
{
    const char *key;
    const char *label;
    const char *description;
};

constexpr ThemeRow kThemeRows[] = {
    {"system", "System", "Match your device appearance."},
    {"light", "Light", "Always use a light background."},
    {"dark", "Dark", "Always use a dark background."},
};

struct SwitchRow
{
    const char *key;
    const char *title;
    const char *subtitle;
};

constexpr SwitchRow kSwitchRows[] = {
    {"vocabulary", "Use for vocabulary", "Include in Words and word flashcards."},
    {"match", "Highlight matches", "Mark matching words in books."},
};

QLabel *styledText(const QString &text, TextRole role, const TessikTheme &theme,
                   std::optional<qreal> size = std::nullopt, QColor color = {})
{
    QLabel *label = plainLabel(text);
    label->setWordWrap(true);
    TextStyle style = textStyle(theme, role);
    if (size)
        style.size = *size;
    if (color.isValid())
        style.color = color;
    applyTextStyle(label, style, theme);
    return label;
}

} // namespace

AppSettingsView::AppSettingsView(app::HalvoController &controller, const TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , scroll_(new QScrollArea(this))
    , backupAnnouncer_(new LiveRegion(this))
{
    backupAnnouncer_->setObjectName(QStringLiteral("app-settings-backup-announcer"));
    setObjectName(QStringLiteral("app-settings-view"));
    scroll_->setObjectName(QStringLiteral("app-settings"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    rebuild();
    connect(&controller_, &app::HalvoController::changed, this, &AppSettingsView::scheduleRebuild);
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &AppSettingsView::applyPendingScroll);
}

int AppSettingsView::scrollPosition() const
{
    return pendingScroll_.value_or(scroll_->verticalScrollBar()->value());
}

void AppSettingsView::restoreScrollPosition(int position)
{
    pendingScroll_ = position;
    applyPendingScroll();
}

// The page grows as its sections are laid out; the position is taken once it fits.
void AppSettingsView::applyPendingScroll()
{
    if (!pendingScroll_)
        return;
    QScrollBar *bar = scroll_->verticalScrollBar();
    bar->setValue(std::min(*pendingScroll_, bar->maximum()));
    if (bar->maximum() >= *pendingScroll_)
        pendingScroll_.reset();
}

QString AppSettingsView::translationLanguageName(const QJsonObject &settings)
{
    const QJsonValue code = settings.value(QLatin1String("translationLanguage"));
    for (const QJsonValue &entry : settings.value(QLatin1String("languages")).toArray()) {
        if (entry.toObject().value(QLatin1String("code")) == code && code.isString())
            return entry.toObject().value(QLatin1String("name")).toString();
    }
    return QStringLiteral("Spanish");
}

QJsonObject AppSettingsView::switchedColors(const QJsonObject &colors, const QString &category,
                                            const QString &key, bool value)
{
    QJsonObject next = colors;
    QJsonObject entry = next.value(category).toObject();
    entry.insert(key, value);
    if (key == QLatin1String("vocabulary") && !value)
        entry.insert(QStringLiteral("match"), false);
    next.insert(category, entry);
    return next;
}

void AppSettingsView::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    // Made again in the new colours; it asks the runtime afresh.
    delete aiSettings_;
    rebuild();
}

void AppSettingsView::scheduleRebuild()
{
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, &AppSettingsView::rebuild, Qt::QueuedConnection);
}

// Drawn afresh on a later turn of the event loop, so a control whose signal started a save is
// never deleted while that signal runs; the scroll position survives.
void AppSettingsView::rebuild()
{
    rebuildQueued_ = false;
    const int scrolled = scroll_->verticalScrollBar()->value();
    lastWidth_ = width();
    // The AI section keeps its field and its last answer through the redraw.
    if (aiSettings_)
        aiSettings_->setParent(this);
    delete scroll_->takeWidget();
    scroll_->setWidget(content(width() < kNarrowWidth));
    scroll_->verticalScrollBar()->setValue(scrolled);
}

// The centred column takes the whole width up to its maximum.
void AppSettingsView::fitColumn()
{
    if (column_)
        column_->setFixedWidth(std::clamp(width() - 40, 0, kColumnWidth));
}

void AppSettingsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumn();
    if ((lastWidth_ < kNarrowWidth) != (width() < kNarrowWidth))
        scheduleRebuild();
}

QWidget *AppSettingsView::content(bool narrow)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, theme_.pageBackground);
    page->setPalette(palette);
    auto *outer = new QHBoxLayout(page);
    const int vertical = narrow ? 36 : 48;
    outer->setContentsMargins(20, vertical, 20, vertical);
    auto *columnBox = new QWidget(page);
    column_ = columnBox;
    fitColumn();
    outer->addWidget(columnBox, 0, Qt::AlignTop | Qt::AlignHCenter);
    auto *column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel *title =
        styledText(QStringLiteral("Settings"), TextRole::HeadlineLarge, theme_, narrow ? 30 : 36);
    title->setObjectName(QStringLiteral("app-settings-heading"));
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(
        styledText(QStringLiteral("Choose how Tessik Reader looks and works on this device."),
                   TextRole::BodyMedium, theme_, std::nullopt, theme_.scheme.onSurfaceVariant));
    if (app::account::accountSessionOf(controller_)) {
        column->addSpacing(28);
        column->addWidget(new app::account::AccountSettings(controller_, theme_));
    }
    column->addWidget(section(QStringLiteral("Appearance"), {}, narrow));
    column->addWidget(appearance());
    column->addWidget(section(QStringLiteral("Book folders"),
                              QStringLiteral("Choose folders containing your EPUB and PDF books. "
                                             "You can add more than one location."),
                              narrow));
    column->addWidget(folders());
    column->addWidget(section(QStringLiteral("Translation"),
                              QStringLiteral("Choose the target language for Google Translate "
                                             "in the reader."),
                              narrow));
    column->addWidget(translation());
    column->addWidget(section(QStringLiteral("Highlight Colors"),
                              QStringLiteral("Choose which colors become vocabulary. Matched "
                                             "words can then be highlighted again as you read."),
                              narrow));
    column->addWidget(colors(narrow));
    if (controller_.hasAccount)
        column->addWidget(aiSettings());
    column->addWidget(section(QStringLiteral("Import Export"), {}, narrow));
    column->addWidget(backups());
    if (controller_.backupMessage) {
        column->addSpacing(12);
        QLabel *status = styledText(*controller_.backupMessage, TextRole::BodyMedium, theme_);
        status->setObjectName(QStringLiteral("app-settings-backup-message"));
        column->addWidget(status);
        backupAnnouncer_->show(status, status->text());
    } else {
        backupAnnouncer_->clear();
    }
    column->addStretch(1);
    return page;
}

QWidget *AppSettingsView::section(const QString &title, const QString &description, bool narrow)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 36, 0, 14);
    column->setSpacing(6);
    column->addWidget(styledText(title, TextRole::HeadlineSmall, theme_, narrow ? 24 : 30));
    if (!description.isEmpty()) {
        column->addWidget(styledText(description, TextRole::BodyMedium, theme_, std::nullopt,
                                     theme_.scheme.onSurfaceVariant));
    }
    return box;
}

QWidget *AppSettingsView::card(const QString &key)
{
    auto *box = new QWidget;
    box->setObjectName(key);
    box->setProperty(kCardProperty, true);
    box->setAttribute(Qt::WA_StyledBackground);
    return box;
}

void AppSettingsView::save(const QJsonObject &settings)
{
    startAction(controller_, controller_.saveAppSettings(settings));
}

QWidget *AppSettingsView::appearance()
{
    QWidget *box = card(QStringLiteral("app-settings-appearance"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString chosen =
        controller_.appSettings.value(QLatin1String("theme")).toString(QStringLiteral("system"));
    bool first = true;
    for (const ThemeRow &entry : kThemeRows) {
        if (!first)
            column->addWidget(panelDivider());
        first = false;
        const QString key = QLatin1String(entry.key);
        const bool selected = key == chosen;
        TapRow::Action choose;
        if (!controller_.mutating)
            choose = [this, key] { save(QJsonObject{{QStringLiteral("theme"), key}}); };
        auto *row = new TapRow(choose);
        row->setObjectName(QStringLiteral("app-settings-theme-") + key);
        row->setAccessibleName(QLatin1String(entry.label));
        row->setEnabled(!controller_.mutating);
        row->setAttribute(Qt::WA_StyledBackground);
        if (selected) {
            QColor tint = theme_.scheme.primary;
            tint.setAlphaF(0.05);
            row->setStyleSheet(QStringLiteral("#app-settings-theme-%1 { background: %2; }")
                                   .arg(key, cssColor(tint)));
        }
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 12, 16, 12);
        line->setSpacing(12);
        auto *radio = new QRadioButton(row);
        radio->setObjectName(QStringLiteral("app-settings-theme-radio-") + key);
        radio->setAccessibleName(QLatin1String(entry.label));
        radio->setChecked(selected);
        radio->setEnabled(!controller_.mutating);
        radio->setAutoExclusive(false);
        connect(radio, &QRadioButton::clicked, this, [this, key, radio] {
            radio->setChecked(!radio->isChecked());
            save(QJsonObject{{QStringLiteral("theme"), key}});
        });
        line->addWidget(radio);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(styledText(QLatin1String(entry.label), TextRole::BodyLarge, theme_));
        texts->addWidget(styledText(QLatin1String(entry.description), TextRole::BodySmall, theme_,
                                    std::nullopt, theme_.scheme.onSurfaceVariant));
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    return box;
}

QWidget *AppSettingsView::aiSettings()
{
    if (!aiSettings_)
        aiSettings_ = new ai::AiSettings(controller_, theme_);
    aiSettings_->show();
    return aiSettings_;
}

QWidget *AppSettingsView::folders()
{
    const QJsonObject &settings = controller_.appSettings;
    if (settings.value(QLatin1String("nativeServices")) == QJsonValue(true) ||
        settings.value(QLatin1String("androidNative")) == QJsonValue(true)) {
        if (!bookFolders_) {
            bookFolders_ = new BookFolders(controller_, this);
            connect(bookFolders_, &BookFolders::updated, this, &AppSettingsView::scheduleRebuild);
        }
        return bookFolders_->view(theme_);
    }
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget *box = card(QStringLiteral("app-settings-folders-placeholder"));
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(16);
    auto *tile = new TessikIcon(QStringLiteral("FolderPlus"), 24, theme_.scheme.primary, box);
    tile->setFixedSize(48, 48);
    line->addWidget(tile);
    auto *texts = new QVBoxLayout;
    texts->addWidget(
        styledText(QStringLiteral("No book folders yet"), TextRole::TitleMedium, theme_));
    texts->addWidget(
        styledText(QStringLiteral("Select your first folder to save it as a book location."),
                   TextRole::BodyMedium, theme_, std::nullopt, theme_.scheme.onSurfaceVariant));
    line->addLayout(texts, 1);
    QPushButton *choose = panelButton(QStringLiteral("Choose a folder"), QStringLiteral("filled"));
    choose->setObjectName(QStringLiteral("app-settings-choose-folder"));
    choose->setEnabled(false);
    line->addWidget(choose);
    column->addWidget(box);
    column->addSpacing(8);
    column->addWidget(styledText(
        QStringLiteral("Choosing book folders is not available in this version of the app."),
        TextRole::BodySmall, theme_, std::nullopt, theme_.scheme.onSurfaceVariant));
    return holder;
}

QWidget *AppSettingsView::translation()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(styledText(QStringLiteral("Target language"), TextRole::LabelSmall, theme_));
    QPushButton *button =
        panelButton(translationLanguageName(controller_.appSettings), QStringLiteral("outlined"));
    button->setObjectName(QStringLiteral("app-settings-language"));
    button->setMaximumWidth(384);
    button->setMinimumHeight(44);
    button->setIcon(
        QIcon(TessikIcon::pixmap(QStringLiteral("ChevronDown"), 18, theme_.scheme.onSurface)));
    connect(button, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, controller.overlay(QStringLiteral("language")));
    });
    column->addWidget(button);
    return box;
}

QWidget *AppSettingsView::colors(bool narrow)
{
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(16);
    const int perRow = narrow ? 1 : 2;
    int placed = 0;
    for (const auto &[category, color] : study::highlightColors()) {
        const QString key = study::highlightColorKey(category).value_or(QString());
        grid->addWidget(colorCard(category, key, color), placed / perRow, placed % perRow);
        ++placed;
    }
    for (int column = 0; column < perRow; ++column)
        grid->setColumnStretch(column, 1);
    return box;
}

QWidget *AppSettingsView::colorCard(const QString &category, const QString &key,
                                    const QColor &color)
{
    QWidget *box = card(QStringLiteral("app-settings-color-") + key);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    auto *strip = new QWidget(box);
    strip->setFixedHeight(4);
    strip->setAutoFillBackground(true);
    QPalette stripPalette = strip->palette();
    stripPalette.setColor(QPalette::Window, color);
    strip->setPalette(stripPalette);
    column->addWidget(strip);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(16, 16, 16, 12);
    head->setSpacing(12);
    auto *tile = new QWidget(box);
    tile->setObjectName(QStringLiteral("app-settings-color-tile-") + key);
    tile->setFixedSize(44, 44);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("#app-settings-color-tile-%1 { background: %2; "
                                       "border-radius: 10px; }")
                            .arg(key, cssColor(color)));
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(
        new TessikIcon(QStringLiteral("Highlighter"), 20, QColor(0xFF211D19), tile), 0,
        Qt::AlignCenter);
    head->addWidget(tile);
    head->addWidget(
        styledText(study::highlightSingularLabel(category), TextRole::TitleLarge, theme_, 20), 1);
    column->addLayout(head);
    column->addWidget(panelDivider());
    const QJsonObject colorsMap = controller_.appSettings.value(QLatin1String("colors")).toObject();
    const QJsonObject entry = colorsMap.value(key).toObject();
    bool first = true;
    for (const SwitchRow &row : kSwitchRows) {
        if (!first)
            column->addWidget(panelDivider());
        first = false;
        const QString switchKey = QLatin1String(row.key);
        const bool enabled =
            !controller_.mutating && (switchKey == QLatin1String("vocabulary") ||
                                      entry.value(QLatin1String("vocabulary")) == QJsonValue(true));
        TessikSwitchRow::OnChanged changed;
        if (enabled) {
            changed = [this, colorsMap, key, switchKey](bool value) {
                save(QJsonObject{
                    {QStringLiteral("colors"), switchedColors(colorsMap, key, switchKey, value)}});
            };
        }
        auto *switchRow =
            new TessikSwitchRow(QLatin1String(row.title), QLatin1String(row.subtitle),
                                entry.value(switchKey) == QJsonValue(true), changed, theme_, box);
        switchRow->setObjectName(QStringLiteral("app-settings-%1-%2").arg(key, switchKey));
        switchRow->toggle()->setObjectName(switchRow->objectName() + QStringLiteral("-switch"));
        switchRow->setContentsMargins(8, 0, 8, 0);
        column->addWidget(switchRow);
    }
    return box;
}

QWidget *AppSettingsView::backups()
{
    QWidget *box = card(QStringLiteral("app-settings-backups"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    struct Row
    {
        const char *key;
        const char *title;
        const char *detail;
        const char *icon;
        bool import;
    };
    const Row rows[] = {
        {"export", "Export reader backup", "Save highlights, notes and reading positions.",
         "Download", false},
        {"import", "Import reader backup", "Merge a backup with your existing reading data.",
         "Upload", true},
    };
    bool first = true;
    for (const Row &entry : rows) {
        if (!first)
            column->addWidget(panelDivider());
        first = false;
        TapRow::Action act;
        if (!controller_.mutating) {
            act = [&controller = controller_, import = entry.import] {
                startAction(controller, controller.backup(import));
            };
        }
        auto *row = new TapRow(act);
        row->setObjectName(QStringLiteral("app-settings-backup-") + QLatin1String(entry.key));
        row->setAccessibleName(QLatin1String(entry.title));
        row->setEnabled(!controller_.mutating);
        row->setMinimumHeight(64);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 12, 16, 12);
        line->setSpacing(16);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(styledText(QLatin1String(entry.title), TextRole::BodyLarge, theme_));
        texts->addWidget(styledText(QLatin1String(entry.detail), TextRole::BodySmall, theme_,
                                    std::nullopt, theme_.scheme.onSurfaceVariant));
        line->addLayout(texts, 1);
        line->addWidget(
            new TessikIcon(QLatin1String(entry.icon), 20, theme_.scheme.onSurfaceVariant, row));
        column->addWidget(row);
    }
    return box;
}

} // namespace shell
