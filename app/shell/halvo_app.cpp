#include "shell/halvo_app.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "platform/host/desktop_appearance.h"
#include "shell/halvo_router.h"
#include "shell/reader_workspace.h"
#include "shell/window_close_flush.h"
#include "ui/panel_motion.h"
#include "ui/plain_text.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

namespace {

const QString kTitle = QStringLiteral("Tessik Reader");

} // namespace

HalvoApp::HalvoApp(app::HalvoController &controller, QWidget *parent,
                   reader::ReaderHostAdapters adapters)
    : QWidget(parent)
    , controller_(controller)
    , theme_(shellTheme(themeBrightness()))
    , workspace_(new reader::ReaderWorkspace(controller, std::move(adapters), theme_))
    , router_(new HalvoRouter(controller, workspace_, theme_, this))
    , messageBar_(plainLabel({}, this))
    , messageTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("halvo-app"));
    setWindowTitle(kTitle);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_);
    messageBar_->setObjectName(QStringLiteral("app-message"));
    messageBar_->setWordWrap(true);
    messageBar_->setContentsMargins(16, 12, 16, 12);
    messageBar_->setStyleSheet(QStringLiteral(
        "background: #323232; color: #FFFFFF; border-radius: 6px; font-size: 14px;"));
    messageBar_->hide();
    messageTimer_->setSingleShot(true);
    connect(messageTimer_, &QTimer::timeout, messageBar_, &QWidget::hide);
    connect(&controller_, &app::HalvoController::changed, this, &HalvoApp::follow);
    qApp->installEventFilter(this);
    followTextScale();
    follow();
}

void HalvoApp::followDesktop(app::DesktopAppearance *appearance)
{
    if (desktop_)
        disconnect(desktop_, nullptr, this, nullptr);
    desktop_ = appearance;
    connect(appearance, &app::DesktopAppearance::changed, this, [this] {
        followTextScale();
        follow();
    });
    followTextScale();
    follow();
}

void HalvoApp::followTextScale()
{
    const std::optional<qreal> desktop = desktop_ ? desktop_->textScale() : std::nullopt;
    setTextScale(this, desktopTextScale(desktop, QGuiApplication::font(), logicalDpiY()));
}

Brightness HalvoApp::themeBrightness() const
{
    const QString mode = controller_.appSettings.value(QLatin1String("theme")).toString();
    if (mode == QLatin1String("light"))
        return Brightness::Light;
    if (mode == QLatin1String("dark"))
        return Brightness::Dark;
    const std::optional<app::DesktopColorScheme> desktop =
        desktop_ ? desktop_->colorScheme() : std::nullopt;
    if (desktop == app::DesktopColorScheme::Dark)
        return Brightness::Dark;
    if (desktop == app::DesktopColorScheme::Light)
        return Brightness::Light;
    return paletteIsDark(QGuiApplication::palette()) ? Brightness::Dark : Brightness::Light;
}

TessikTheme HalvoApp::shellTheme(Brightness brightness) const
{
    if (controller_.book() && !controller_.openingBookItem) {
        const QJsonValue theme = controller_.preferences().value(QLatin1String("theme"));
        return tessikReaderWindowTheme(theme.isString() ? theme.toString()
                                                        : QStringLiteral("white"));
    }
    return tessikTheme(brightness);
}

void HalvoApp::follow()
{
    if (controller_.locations.isEmpty())
        return;
    takeMessage();
    const bool readerOpen = controller_.book().has_value() && !controller_.openingBookItem;
    const std::optional<bool> before = readerOpenBefore_;
    readerOpenBefore_ = readerOpen;
    scheduleThemeReadiness();
    const bool animate = themeAnimationReady_ && before == readerOpen && !animationsDisabled();
    const TessikTheme wanted = shellTheme(themeBrightness());
    if (!themeApplied_ || !(wanted == theme_))
        applyShellTheme(wanted, animate ? kThemeMs : 0);
}

void HalvoApp::takeMessage()
{
    // Each text is taken out of the controller as it is seen, so it is shown exactly once; a
    // pack message waits for the next notification when a message came with it.
    std::optional<QString> text;
    if (controller_.message) {
        text = controller_.message;
        controller_.message.reset();
    } else if (controller_.packMessage) {
        text = controller_.packMessage;
        controller_.packMessage.reset();
    }
    if (!text)
        return;
    QPointer<HalvoApp> self(this);
    QTimer::singleShot(0, this, [self, shown = *text] {
        if (self)
            self->showMessage(shown);
    });
}

void HalvoApp::showMessage(const QString &text)
{
    messageBar_->setText(text);
    placeMessageBar();
    messageBar_->show();
    messageBar_->raise();
    messageTimer_->start(kMessageMs);
    emit messageShown(text);
}

void HalvoApp::placeMessageBar()
{
    const int barWidth = std::min(width() - 32, 560);
    if (barWidth <= 0)
        return;
    const int barHeight = messageBar_->heightForWidth(barWidth);
    messageBar_->setGeometry((width() - barWidth) / 2, height() - barHeight - 24, barWidth,
                             barHeight);
}

void HalvoApp::scheduleThemeReadiness()
{
    if (themeAnimationReady_ || readinessScheduled_ || controller_.initializing)
        return;
    readinessScheduled_ = true;
    QPointer<HalvoApp> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->readinessScheduled_ = false;
        // Start-up holds the first frame back with disabled updates; wait until it is drawn.
        if (self->controller_.initializing || !self->updatesEnabled()) {
            QTimer::singleShot(16, self, [self] {
                if (self)
                    self->scheduleThemeReadiness();
            });
            return;
        }
        self->themeAnimationReady_ = true;
        self->follow();
    });
}

void HalvoApp::applyShellTheme(const TessikTheme &theme, int durationMs)
{
    QLabel *previous = nullptr;
    if (durationMs > 0 && isVisible() && updatesEnabled()) {
        // Cross-fade: the old look lies over the new one and fades out.
        previous = new QLabel(this);
        previous->setObjectName(QStringLiteral("app-theme-fade"));
        previous->setPixmap(grab());
        previous->setGeometry(rect());
    }
    theme_ = theme;
    themeApplied_ = true;
    lastThemeMs_ = durationMs;
    applyTheme(this, theme);
    router_->setTheme(theme);
    workspace_->setAppTheme(theme);
    if (!previous)
        return;
    auto *effect = new QGraphicsOpacityEffect(previous);
    previous->setGraphicsEffect(effect);
    previous->show();
    previous->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", previous);
    fade->setDuration(durationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::Linear);
    connect(fade, &QPropertyAnimation::finished, previous, &QObject::deleteLater);
    fade->start();
}

bool HalvoApp::eventFilter(QObject *watched, QEvent *event)
{
    // Told to the application itself, whether this view is a window of its own or inside one.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        follow();
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange)
        followTextScale();
    return false;
}

void HalvoApp::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Back)) {
        event->accept();
        startAction(controller_, router_->systemBack());
        return;
    }
    QWidget::keyPressEvent(event);
}

void HalvoApp::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        startAction(controller_, router_->systemBack());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void HalvoApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (messageBar_->isVisible())
        placeMessageBar();
}

HalvoApp::~HalvoApp()
{
    delete closeFlush_;
}

void HalvoApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    window()->setWindowTitle(kTitle);
    if (!closeFlush_)
        closeFlush_ = new WindowCloseFlush(controller_, window());
}

} // namespace shell
