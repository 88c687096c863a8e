#pragma once

#include "reader/reader_host_adapters.h"
#include "ui/tessik_theme.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;

namespace app {
class DesktopAppearance;
class HalvoController;
}

namespace reader {
class ReaderWorkspace;
}

namespace shell {

class HalvoRouter;
class WindowCloseFlush;

// On this platform: the Qt Widgets root view of the application.
// The application's root view over one controller: window title and locale, the light or dark
// theme that applies (the reader's own window theme while a book is open), the transient
// message bar, and the router with the reader workspace at the bottom.
class HalvoApp : public QWidget
{
    Q_OBJECT
    // Whether the theme that applies now is a dark one.
    Q_PROPERTY(bool dark READ dark)

public:
    static constexpr int kThemeMs = 200;
    static constexpr int kMessageMs = 4000;

    HalvoApp(app::HalvoController &controller, QWidget *parent,
             reader::ReaderHostAdapters adapters = {});
    // The window outlives the view when the account root replaces the workspace: the view's
    // hold on the window's closing goes with it.
    ~HalvoApp() override;

    // The theme for one brightness: the reader window theme of the reader preference "theme"
    // while a book is open, else the application theme.
    TessikTheme shellTheme(Brightness brightness) const;
    // The app setting "theme": "light", "dark", else the system's setting: the desktop's
    // preference when it states one, else the lightness of the palette's text.
    Brightness themeBrightness() const;
    // Follows the desktop's colour scheme and text scale from now on; the view owns nothing of
    // `appearance`.
    void followDesktop(app::DesktopAppearance *appearance);
    bool dark() const { return theme_.brightness() == Brightness::Dark; }
    const TessikTheme &theme() const { return theme_; }
    // How long the last theme change animated (0 at start-up and when a book opened or closed).
    int lastThemeTransitionMs() const { return lastThemeMs_; }
    bool themeAnimationReady() const { return themeAnimationReady_; }

    HalvoRouter *router() const { return router_; }
    reader::ReaderWorkspace *workspace() const { return workspace_; }
    QLabel *messageBar() const { return messageBar_; }

signals:
    // A transient message was put on screen.
    void messageShown(const QString &text);

protected:
    // The desktop switched between light and dark (the theme "system" follows it at once) or
    // changed the application font (the text scale follows it).
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void followTextScale();
    void takeMessage();
    void showMessage(const QString &text);
    void scheduleThemeReadiness();
    void applyShellTheme(const TessikTheme &theme, int durationMs);
    void placeMessageBar();

    app::HalvoController &controller_;
    // Before the theme: the first theme is chosen while the view is built.
    QPointer<app::DesktopAppearance> desktop_;
    TessikTheme theme_;
    bool themeApplied_ = false;
    int lastThemeMs_ = 0;
    bool themeAnimationReady_ = false;
    bool readinessScheduled_ = false;
    std::optional<bool> readerOpenBefore_;
    reader::ReaderWorkspace *workspace_;
    QPointer<WindowCloseFlush> closeFlush_;
    HalvoRouter *router_;
    QLabel *messageBar_;
    QTimer *messageTimer_;
};

} // namespace shell
