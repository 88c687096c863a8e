#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace app {

// The desktop's light or dark preference as its settings portal gives it.
enum class DesktopColorScheme { NoPreference, Dark, Light };

// On this platform: the desktop's appearance settings read from the settings portal on the
// session bus (org.freedesktop.portal.Settings): its colour scheme and its text scale, read once
// and then followed through the portal's SettingChanged signal. Every call is asynchronous and
// bounded; without a bus, without a portal, or with an answer it cannot use, a setting stays
// unknown, and the caller decides as it would without a desktop.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    // How long one read may take before the setting counts as unknown.
    static constexpr int kReplyMs = 2000;

    explicit DesktopAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    std::optional<DesktopColorScheme> colorScheme() const { return colorScheme_; }
    std::optional<qreal> textScale() const { return textScale_; }
    // Both first reads have ended (answered, refused or out of time).
    bool settled() const { return pendingReads_ == 0; }

    // A value the portal gives for "color-scheme" (0 no preference, 1 dark, 2 light), nested in
    // variants or not; nullopt when it is anything else.
    static std::optional<DesktopColorScheme> colorSchemeFrom(const QVariant &value);
    // A value the portal gives for "text-scaling-factor": a number the desktop can set (0.5 to
    // 3); nullopt when it is anything else.
    static std::optional<qreal> textScaleFrom(const QVariant &value);

signals:
    // A setting changed, was first read, or became unknown.
    void changed();

private slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &group, const QString &key);
    void answered(QDBusPendingCallWatcher *watcher, const QString &group, const QString &key);
    void take(const QString &group, const QString &key, const QVariant &value);

    QDBusConnection bus_;
    std::optional<DesktopColorScheme> colorScheme_;
    std::optional<qreal> textScale_;
    // The settings whose first read is still awaited: a change the portal signals meanwhile is
    // newer than that read's answer, which is then dropped.
    QSet<QString> awaited_;
    int pendingReads_ = 0;
};

} // namespace app
