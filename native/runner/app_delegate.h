#pragma once

#include <QObject>

class QApplication;

// The application's delegate: the application ends when its last window closes.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QApplication &application);

    static bool shouldTerminateAfterLastWindowClosed() { return true; }
};
