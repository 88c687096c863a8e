#include "app_activity.h"

#include <QGuiApplication>

AppActivity::AppActivity(QObject *parent)
    : QObject(parent)
    , state_(QGuiApplication::applicationState())
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppActivity::setState);
}

void AppActivity::setState(Qt::ApplicationState state)
{
    const bool wasActive = isActive();
    state_ = state;
    if (!wasActive && isActive())
        emit becameActive();
    else if (wasActive && !isActive())
        emit resigningActive();
}
