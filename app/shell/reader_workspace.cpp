#include "shell/reader_workspace.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_transport.h"
#include "library/book_opening_view.h"
#include "reader/reader_chrome_transition.h"
#include "reader/reader_footer.h"
#include "reader/reader_narration_follow.h"
#include "reader/reader_page_colors.h"
#include "reader/reader_toolbar.h"
#include "reader/selected_text_menu.h"
#include "shell/app_shell.h"
#include "ui/panel_motion.h"
#include "ui/plain_text.h"
#include "ui/text_scale.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace reader {

namespace {

// The relative luminance of a colour (sRGB, linearised).
qreal relativeLuminance(const QColor &color)
{
    auto channel = [](qreal c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

QString readerThemeName(const QJsonObject &preferences)
{
    const QJsonValue theme = preferences.value(QLatin1String("theme"));
    return theme.isString() ? theme.toString() : QStringLiteral("white");
}

} // namespace

ReaderWorkspace::ReaderWorkspace(app::HalvoController &controller, ReaderHostAdapters adapters,
                                 const shell::TessikTheme &appTheme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , display_(adapters.createDisplay ? adapters.createDisplay() : nullptr)
    , screenAwake_(adapters.createScreenAwake ? adapters.createScreenAwake() : nullptr)
    , appTheme_(appTheme)
{
    setFocusPolicy(Qt::StrongFocus);
    pageView_ = controller_.bridge->transport().view();
    if (pageView_) {
        pageView_->setParent(this);
        pageView_->show();
    }
    shell_ = new shell::AppShell(controller_, appTheme_, this);
    shell_->installEventFilter(this);
    banner_ = shell::plainLabel({}, this);
    banner_->setObjectName(QStringLiteral("halvo-error"));
    banner_->setWordWrap(true);
    banner_->setContentsMargins(12, 10, 12, 10);
    banner_->setStyleSheet(
        QStringLiteral("background: #FFCDD2; color: #B71C1C; border-radius: 8px;"));
    banner_->hide();
    connect(&controller_, &app::HalvoController::changed, this, &ReaderWorkspace::build);
    connect(
        qApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) { lifecycleChanged(state == Qt::ApplicationActive); });
    build();
}

ReaderWorkspace::~ReaderWorkspace()
{
    if (screenAwake_)
        screenAwake_->dispose();
    // The page view belongs to the page host, which outlives this view in the bridge.
    if (pageView_)
        pageView_->setParent(nullptr);
}

qreal ReaderWorkspace::chromeHeightFor(qreal width, qreal textScale)
{
    return ReaderToolbar::wideFor(width, textScale) ? 72 : 120;
}

void ReaderWorkspace::setAppTheme(const shell::TessikTheme &theme)
{
    appTheme_ = theme;
    shell_->setTheme(theme);
    if (opening_)
        opening_->setTheme(theme);
    if (toolbar_)
        toolbar_->setTheme(theme);
    if (footer_)
        footer_->setAppTheme(theme);
    // The selected-text menu is drawn anew in the new theme.
    if (selectedTextMenu_) {
        selectedTextMenu_->hide();
        selectedTextMenu_->deleteLater();
        selectedTextMenu_ = nullptr;
    }
    build();
}

bool ReaderWorkspace::bookOpen() const
{
    return !controller_.openingBookItem && controller_.book().has_value();
}

bool ReaderWorkspace::androidNative() const
{
    return controller_.appSettings.value(QLatin1String("androidNative")) == QJsonValue(true);
}

void ReaderWorkspace::build()
{
    if (controller_.locations.isEmpty())
        return;
    const bool open = bookOpen();
    controller_.bridge->transport().setInteractive(open);
    const QJsonObject preferences = controller_.preferences();
    const QString themeName = readerThemeName(preferences);
    const shell::TessikTheme chrome = shell::tessikReaderChromeTheme(appTheme_, themeName);
    toolbarBackground_ = chrome.pageBackground;
    if (!open)
        background_ = appTheme_.pageBackground;
    else if (controller_.controlsVisible())
        background_ = chrome.pageBackground;
    else
        background_ = readerPageColors(themeName).background;

    const app::ReaderDisplayState state{open, androidNative(), background_,
                                        relativeLuminance(background_) <= 0.5,
                                        open && !controller_.controlsVisible()};
    lastState_ = state;
    const quint64 generation = ++stateGeneration_;
    if (!controller_.initializing)
        QTimer::singleShot(0, this, [this, generation] { afterFrame(generation); });
    layoutLayers();
    placeKeyboardFocus();
    update();
}

// The page reads the reading keys itself (arrows, Space, Home, End; every key of a PDF): an open
// book takes the keyboard when it opens and again when the last panel over it closes, so they
// work without a click into the page first. The keys it does not take come back to this view's
// shortcuts. While a panel is open, or no book is, the page gives the keyboard up, so that no key
// turns a page behind a panel or reaches a page without a book.
void ReaderWorkspace::placeKeyboardFocus()
{
    const std::optional<QString> reading = bookOpen() && controller_.current().overlays.isEmpty()
                                               ? controller_.current().bookId
                                               : std::optional<QString>();
    if (pageView_ && reading && reading != focusedBook_)
        pageView_->setFocus(Qt::OtherFocusReason);
    else if (pageView_ && !reading && pageHasFocus())
        setFocus(Qt::OtherFocusReason);
    focusedBook_ = reading;
}

bool ReaderWorkspace::pageHasFocus() const
{
    const QWidget *focus = window()->focusWidget();
    return focus && (focus == pageView_ || pageView_->isAncestorOf(focus));
}

void ReaderWorkspace::afterFrame(quint64 generation)
{
    if (controller_.initializing || generation != stateGeneration_ || !lastState_)
        return;
    // The adapters skip unchanged values and ignore host failures themselves.
    if (display_)
        shell::startAction(controller_, display_->update(*lastState_, false));
    if (screenAwake_)
        shell::startAction(controller_,
                           screenAwake_->update(resumed_ && lastState_->active, false));
}

void ReaderWorkspace::lifecycleChanged(bool resumed)
{
    resumed_ = resumed;
    if (screenAwake_)
        shell::startAction(controller_,
                           screenAwake_->update(resumed_ && controller_.book().has_value(), true));
    if (resumed_ && !controller_.initializing && lastState_ && display_)
        shell::startAction(controller_, display_->update(*lastState_, true));
}

QWidget *ReaderWorkspace::openingView()
{
    if (!opening_)
        opening_ = new library::BookOpeningView(
            [this] { shell::startAction(controller_, controller_.back()); }, appTheme_, this,
            shell::animationsDisabled());
    return opening_;
}

void ReaderWorkspace::layoutLayers()
{
    const bool open = bookOpen();
    // The footer's full height is left free even while it is collapsed, so that showing the
    // controls never moves the text.
    controller_.setChromeHeight(chromeHeightFor(width(), shell::textScale(this)),
                                ReaderFooter::kBlockHeight);
    const QRect page =
        frame_.place({open, controller_.current().bookId, size(), {}, androidNative()});
    if (pageView_) {
        pageView_->setGeometry(page);
        pageView_->setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    }
    const bool showShell = !open && !controller_.initializing;
    shell_->setGeometry(rect());
    shell_->setVisible(showShell);
    if (showShell)
        shell_->raise();
    if (controller_.openingBookItem) {
        QWidget *opening = openingView();
        opening->setGeometry(rect());
        opening->show();
        opening->raise();
    } else if (opening_) {
        opening_->hide();
    }
    layoutChrome(open);
    layoutSelectedTextMenu(open);
    const bool follow = open && !controller_.isPdf() && controller_.current().overlays.isEmpty() &&
                        ReaderNarrationFollow::wanted(controller_.audio());
    if (follow && !follow_)
        follow_ =
            new ReaderNarrationFollow(controller_, appTheme_, this, shell::animationsDisabled());
    if (follow_)
        follow_->place(follow);
    const bool banner = open && controller_.lastError.has_value();
    banner_->setVisible(banner);
    if (banner) {
        banner_->setText(*controller_.lastError);
        const int bannerWidth = std::max(0, width() - 24);
        const int bannerHeight = banner_->heightForWidth(bannerWidth);
        banner_->setGeometry(12, height() - 60 - bannerHeight, bannerWidth, bannerHeight);
        banner_->raise();
    }
}

void ReaderWorkspace::layoutChrome(bool open)
{
    const bool reader = open && !controller_.isPdf();
    if (reader)
        makeChrome();
    if (!toolbar_)
        return;
    toolbarTransition_->setVisible(reader);
    const auto flag = [this](const char *key) {
        return controller_.appSettings.value(QLatin1String(key)) == QJsonValue(true);
    };
    const bool footer =
        reader &&
        (flag("nativeServices") || flag("androidNative") || controller_.controlsVisible() ||
         controller_.preferences().value(QLatin1String("showReadingStatus")) == QJsonValue(true));
    footer_->setVisible(footer);
    if (!reader)
        return;
    // The bars are laid over the page inside the window's insets, which this desktop has none of.
    toolbar_->setWide(ReaderToolbar::wideFor(width(), shell::textScale(this)));
    toolbar_->setBackground(toolbarBackground_);
    toolbar_->refresh();
    toolbarTransition_->setShown(controller_.controlsVisible());
    toolbarTransition_->setGeometry(0, 0, width(), qRound(controller_.chromeHeight));
    toolbarTransition_->raise();
    if (footer) {
        footer_->refresh();
        footer_->place(rect());
        footer_->raise();
    }
}

void ReaderWorkspace::makeChrome()
{
    if (toolbar_)
        return;
    const bool reduced = shell::animationsDisabled();
    toolbar_ = new ReaderToolbar(controller_, appTheme_);
    toolbarTransition_ = new ReaderChromeTransition(true, toolbar_, this, reduced);
    footer_ = new ReaderFooter(controller_, appTheme_, this, reduced);
}

// The bars take a while to make and style, which a book's first page would otherwise wait for:
// they are made, hidden, once the library has been drawn and the window has nothing else to do.
void ReaderWorkspace::prepareChrome()
{
    if (chromePrepared_ || toolbar_ || controller_.initializing || bookOpen())
        return;
    chromePrepared_ = true;
    shell_->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
        if (toolbar_ || bookOpen())
            return;
        makeChrome();
        toolbarTransition_->setVisible(false);
        footer_->setVisible(false);
    });
}

// The menu lives only while it is drawn: a new selection after it was gone starts with a fresh
// copy state.
void ReaderWorkspace::layoutSelectedTextMenu(bool open)
{
    const bool shown =
        open && !controller_.isPdf() && controller_.selection &&
        controller_.selection->value(QLatin1String("menuHidden")) != QJsonValue(true) &&
        controller_.current().overlays.isEmpty();
    if (!shown) {
        // A tap on the menu itself may have closed it: it goes once that tap is handled.
        if (selectedTextMenu_) {
            selectedTextMenu_->hide();
            selectedTextMenu_->deleteLater();
        }
        selectedTextMenu_ = nullptr;
        return;
    }
    if (!selectedTextMenu_) {
        selectedTextMenu_ = new SelectedTextMenu(controller_, appTheme_, this);
        selectedTextMenu_->show();
    }
    selectedTextMenu_->setSelection(*controller_.selection, pageRect().topLeft());
    selectedTextMenu_->raise();
}

bool ReaderWorkspace::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!bookOpen() || !controller_.current().overlays.isEmpty() || controller_.isPdf())
        return false;
    if (key == Qt::Key_F && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        shell::startAction(controller_, controller_.overlay(QStringLiteral("search")));
        return true;
    }
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        const QString direction =
            key == Qt::Key_PageUp ? QStringLiteral("previous") : QStringLiteral("next");
        shell::startAction(controller_, controller_.command(QStringLiteral("navigation.page"),
                                                            QJsonObject{{"direction", direction}}));
        return true;
    }
    return false;
}

void ReaderWorkspace::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReaderWorkspace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!focusTaken_) {
        focusTaken_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void ReaderWorkspace::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), background_);
}

bool ReaderWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == shell_ && event->type() == QEvent::Paint)
        prepareChrome();
    return QWidget::eventFilter(watched, event);
}

bool ReaderWorkspace::event(QEvent *event)
{
    // The header's height and the toolbar's rows follow the text scale.
    if (event->type() == shell::textScaleChange())
        layoutLayers();
    return QWidget::event(event);
}

void ReaderWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

} // namespace reader
