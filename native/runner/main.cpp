#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessik-reader"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessik Reader"));
    QApplication::setDesktopFileName(QStringLiteral("tessik-reader"));
    AppDelegate delegate(application);

    MainWindow window;
    window.show();
    return QApplication::exec();
}
