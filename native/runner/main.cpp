#include "app_delegate.h"
#include "application_icon.h"
#include "main_window.h"
#include "platform/webview/view_drawing.h"
#include "platform/webview/web_engine_switches.h"
#include "ui/application_assets.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    app::useReaderEngineSwitches();
    const bool openGlSkipped = app::skipOpenGlWithoutGraphicsDevice();
    QApplication application(argc, argv);
    if (openGlSkipped)
        app::forgetSkippedOpenGl();
    app::drawViewsInSoftwareWithoutGraphicsCard();
    QApplication::setApplicationName(QStringLiteral(TESSIK_APPLICATION_NAME));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessik Reader"));
    // Ties the window to the launcher entry and the icon of that name.
    QApplication::setDesktopFileName(QStringLiteral(TESSIK_APP_ID));
    QApplication::setWindowIcon(applicationIcon(shell::applicationAssets()));
    AppDelegate delegate(application);

    MainWindow window;
    window.show();
    return QApplication::exec();
}
