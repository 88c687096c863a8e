#include "shell/app_shell.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "library/library_page.h"
#include "settings/app_settings_view.h"
#include "shell/app_tab_bar.h"
#include "study/notes_view.h"
#include "study/words_view.h"
#include "ui/app_layout.h"
#include "ui/app_scrollable_header.h"
#include "ui/icon_button.h"
#include "ui/page_controls.h"
#include "ui/plain_text.h"
#include "ui/search_input.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_logo.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

namespace {

// The bottom bar's widest, wider with large text (13-point text scaled above 18).
int bottomBarWidth(const QWidget *shell)
{
    return scaledAbove(shell, 13, 18) ? 520 : 370;
}

} // namespace

AppShell::AppShell(app::HalvoController &controller, const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("app-shell"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("app-busy-bar"));
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedHeight(2);
    layout->addWidget(busy_);
    layout->addWidget(buildErrorBanner());
    pageHost_ = new QWidget(this);
    auto *pageLayout = new QVBoxLayout(pageHost_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageHost_, 1);
    bottomHost_ = new QWidget(this);
    auto *bottomLayout = new QHBoxLayout(bottomHost_);
    bottomLayout->setContentsMargins(12, 6, 12, 12);
    bottomBar_ = new AppTabBar(controller_, true, theme_, bottomHost_);
    bottomBar_->setMaximumWidth(bottomBarWidth(this));
    // Centred, and as wide as it may be where the window allows: an aligned widget would keep
    // the width of its size hint.
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(bottomBar_, 100);
    bottomLayout->addStretch(1);
    layout->addWidget(bottomHost_);
    connect(&controller_, &app::HalvoController::changed, this, &AppShell::refresh);
    refresh();
}

QWidget *AppShell::buildHeader()
{
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("app-header"));
    header_->setMinimumHeight(80);
    auto *grid = new QGridLayout(header_);
    grid->setContentsMargins(32, 0, 32, 0);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    settingsHeading_ = new QWidget(header_);
    auto *settingsRow = new QHBoxLayout(settingsHeading_);
    settingsRow->setContentsMargins(0, 0, 0, 0);
    settingsRow->setSpacing(12);
    backButton_ = iconButton(QStringLiteral("ArrowLeft"), 20, QStringLiteral("Back to app"),
                             theme_.scheme.onSurface, settingsHeading_);
    backButton_->setObjectName(QStringLiteral("app-settings-back"));
    connect(backButton_, &QToolButton::clicked, this,
            [this] { startAction(controller_, controller_.back()); });
    settingsRow->addWidget(backButton_);
    settingsTitle_ = new QLabel(QStringLiteral("Settings"), settingsHeading_);
    settingsTitle_->setObjectName(QStringLiteral("app-settings-title"));
    settingsRow->addWidget(settingsTitle_);
    row->addWidget(settingsHeading_);

    brand_ = new QWidget(header_);
    auto *brandRow = new QHBoxLayout(brand_);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(12);
    brandRow->addWidget(new TessikLogo(30, brand_));
    name_ = new QLabel(QStringLiteral("Tessik Reader"), brand_);
    name_->setObjectName(QStringLiteral("app-name"));
    brandRow->addWidget(name_);
    row->addWidget(brand_);
    row->addStretch(1);
    settingsButton_ = iconButton(QStringLiteral("Settings"), 20, QStringLiteral("Settings"),
                                 theme_.scheme.onSurface, header_);
    settingsButton_->setObjectName(QStringLiteral("app-settings-button"));
    settingsButton_->setFixedSize(44, 44);
    connect(settingsButton_, &QToolButton::clicked, this, [this] {
        startAction(controller_, controller_.selectTab(QStringLiteral("app-settings")));
    });
    row->addWidget(settingsButton_);
    grid->addLayout(row, 0, 0);

    topBar_ = new AppTabBar(controller_, false, theme_, header_);
    topBar_->setFixedWidth(414);
    grid->addWidget(topBar_, 0, 0, Qt::AlignCenter);
    styleHeader();
    return header_;
}

void AppShell::styleHeader()
{
    TextStyle nameStyle = textStyle(theme_, TextRole::TitleLarge);
    nameStyle.size = 18;
    nameStyle.family = kInterFont;
    applyTextStyle(name_, nameStyle, theme_);
    applyTextStyle(settingsTitle_, TextRole::TitleLarge, theme_);
    const QColor tint = theme_.scheme.onSurface;
    backButton_->setIcon(QIcon(TessikIcon::pixmap(QStringLiteral("ArrowLeft"), 20, tint)));
    settingsButton_->setIcon(QIcon(TessikIcon::pixmap(QStringLiteral("Settings"), 20, tint)));
}

QWidget *AppShell::buildErrorBanner()
{
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("halvo-error-banner"));
    auto *row = new QHBoxLayout(banner_);
    row->setContentsMargins(16, 8, 16, 8);
    error_ = plainLabel({}, banner_);
    error_->setObjectName(QStringLiteral("halvo-error"));
    error_->setWordWrap(true);
    row->addWidget(error_, 1);
    auto *retry = new QPushButton(QStringLiteral("Retry"), banner_);
    retry->setObjectName(QStringLiteral("halvo-error-retry"));
    retry->setProperty(kVariantProperty, QStringLiteral("text"));
    connect(retry, &QPushButton::clicked, this, &AppShell::retry);
    row->addWidget(retry);
    return banner_;
}

void AppShell::retry()
{
    // Start-up never loaded the settings: run it again rather than reloading one tab.
    if (controller_.appSettings.isEmpty())
        startAction(controller_, controller_.initialize());
    else
        startAction(controller_, controller_.refreshTab());
}

QWidget *AppShell::createTabPage(const QString &tab)
{
    if (tab == QLatin1String("notes"))
        return new study::NotesView(controller_, theme_);
    if (tab == QLatin1String("words"))
        return new study::WordsView(controller_, theme_);
    if (tab == QLatin1String("app-settings"))
        return new AppSettingsView(controller_, theme_);
    return new library::LibraryPage(controller_);
}

void AppShell::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    styleHeader();
    topBar_->setTheme(theme);
    bottomBar_->setTheme(theme);
    if (auto *settings = qobject_cast<AppSettingsView *>(tabPage_))
        settings->setTheme(theme);
    update();
}

void AppShell::refresh()
{
    if (controller_.locations.isEmpty())
        return;
    const QString tab = controller_.current().tab;
    const bool settings = tab == QLatin1String("app-settings");
    const bool wide = AppLayout::of(this).wide;
    header_->setVisible(wide || settings);
    settingsHeading_->setVisible(settings);
    brand_->setVisible(!settings);
    settingsButton_->setVisible(!settings);
    topBar_->setVisible(!settings);
    header_->layout()->setContentsMargins(qRound(AppLayout::of(this).margin()), 0,
                                          qRound(AppLayout::of(this).margin()), 0);
    busy_->setVisible(controller_.loading);
    banner_->setVisible(controller_.lastError.has_value());
    error_->setText(controller_.lastError.value_or(QString()));
    if (!tabPage_ || pageTab_ != tab) {
        if (auto *leaving = qobject_cast<AppSettingsView *>(tabPage_))
            settingsScroll_ = leaving->scrollPosition();
        delete tabPage_;
        pageTab_ = tab;
        tabPage_ = createTabPage(tab);
        if (auto *settingsPage = qobject_cast<AppSettingsView *>(tabPage_))
            settingsPage->restoreScrollPosition(settingsScroll_);
        tabPage_->setParent(pageHost_);
        pageHost_->layout()->addWidget(tabPage_);
    }
    bottomHost_->setVisible(!wide && !settings);
    topBar_->refresh();
    bottomBar_->refresh();
}

bool AppShell::event(QEvent *event)
{
    if (event->type() == textScaleChange() && bottomBar_)
        bottomBar_->setMaximumWidth(bottomBarWidth(this));
    return QWidget::event(event);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void AppShell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme_.pageBackground);
    if (header_->isVisible()) {
        const QRect h = header_->geometry();
        painter.fillRect(QRect(h.left(), h.bottom(), h.width(), 1), theme_.dividerColor);
    }
}

} // namespace shell
