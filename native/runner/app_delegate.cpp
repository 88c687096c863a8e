#include "app_delegate.h"

#include <QApplication>

AppDelegate::AppDelegate(QApplication &application)
    : QObject(&application)
{
    application.setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
}
