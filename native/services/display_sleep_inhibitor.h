#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <optional>

// Asks the desktop's screen saver service not to blank the display, over D-Bus. Every call is
// asynchronous; a missing bus or service is a failed request, never an error dialog.
class DisplaySleepInhibitor : public QObject
{
    Q_OBJECT

public:
    // The cookie that names the held request, or nothing when it was not granted.
    using Done = std::function<void(std::optional<quint32>)>;

    explicit DisplaySleepInhibitor(QDBusConnection bus, QObject *parent = nullptr);

    // `done` runs on this object's thread, later, unless this object is gone by then.
    void inhibit(const QString &reason, Done done);
    void uninhibit(quint32 cookie);

private:
    QDBusConnection bus_;
};
