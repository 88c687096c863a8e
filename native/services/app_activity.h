#pragma once

#include <QObject>

// Whether the application is the active one, and when that changes. Follows the toolkit's
// application state; `setState` is the one entry point, so tests drive the same path.
class AppActivity : public QObject
{
    Q_OBJECT

public:
    explicit AppActivity(QObject *parent = nullptr);

    bool isActive() const { return state_ == Qt::ApplicationActive; }
    void setState(Qt::ApplicationState state);

signals:
    void becameActive();
    void resigningActive();

private:
    Qt::ApplicationState state_;
};
