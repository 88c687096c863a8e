#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>
#include <QVariant>

// A desktop settings portal for tests: owns org.freedesktop.portal.Desktop on its own connection
// to the session bus and answers org.freedesktop.portal.Settings at
// /org/freedesktop/portal/desktop as the desktop's portal does ("Read" with the value wrapped
// twice, "ReadOne", the "SettingChanged" signal and a "NotFound" error for a setting
// it does not hold). It can also answer in a shape of its own or not at all, as a broken portal
// would.
class PortalStandIn : public QDBusVirtualObject
{
public:
    enum class Answers { AsThePortal, BareValue, Never };

    // Connects under `connectionName`; `registered()` tells whether it owns the portal's name.
    explicit PortalStandIn(const QString &connectionName);
    ~PortalStandIn() override;

    bool registered() const { return registered_; }
    void setAnswers(Answers answers) { answers_ = answers; }
    // The value a read of the setting gives from now on.
    void set(const QString &group, const QString &key, const QVariant &value);
    // Sets the value and signals the change to the bus.
    void change(const QString &group, const QString &key, const QVariant &value);
    int reads() const { return reads_; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QString connectionName_;
    QDBusConnection bus_;
    bool registered_ = false;
    Answers answers_ = Answers::AsThePortal;
    QHash<QString, QVariant> values_;
    int reads_ = 0;
};
