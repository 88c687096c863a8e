#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace app {
class HalvoController;
}

namespace shell {

class AppTabBar;

// The library side of the application: header, busy bar, error banner, the page of the current
// tab and the tab bar. It follows the controller on every notification; the tab page is kept
// while its tab stays current, so its own state survives.
class AppShell : public QWidget
{
    Q_OBJECT

public:
    AppShell(app::HalvoController &controller, const TessikTheme &theme, QWidget *parent = nullptr);

    void setTheme(const TessikTheme &theme);
    QWidget *tabPage() const { return tabPage_; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildErrorBanner();
    QWidget *createTabPage(const QString &tab);
    void refresh();
    void retry();
    // Text colours and icon tints follow the theme.
    void styleHeader();

    app::HalvoController &controller_;
    TessikTheme theme_;
    QWidget *header_ = nullptr;
    QWidget *brand_ = nullptr;
    QWidget *settingsHeading_ = nullptr;
    QToolButton *settingsButton_ = nullptr;
    QToolButton *backButton_ = nullptr;
    QLabel *name_ = nullptr;
    QLabel *settingsTitle_ = nullptr;
    AppTabBar *topBar_ = nullptr;
    QProgressBar *busy_ = nullptr;
    QWidget *banner_ = nullptr;
    QLabel *error_ = nullptr;
    QWidget *pageHost_ = nullptr;
    QWidget *tabPage_ = nullptr;
    QString pageTab_;
    // Where the settings page was scrolled to when another tab replaced it.
    int settingsScroll_ = 0;
    QWidget *bottomHost_ = nullptr;
    AppTabBar *bottomBar_ = nullptr;
};

} // namespace shell
