#include "portal_stand_in.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

QString settingKey(const QString &group, const QString &key)
{
    return group + QLatin1Char('\n') + key;
}

QVariant wrapped(const QVariant &value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

} // namespace

PortalStandIn::PortalStandIn(const QString &connectionName)
    : connectionName_(connectionName)
    , bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    registered_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) &&
                  bus_.registerService(kPortal);
}

PortalStandIn::~PortalStandIn()
{
    bus_.unregisterService(kPortal);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(connectionName_);
}

void PortalStandIn::set(const QString &group, const QString &key, const QVariant &value)
{
    values_.insert(settingKey(group, key), value);
}

void PortalStandIn::change(const QString &group, const QString &key, const QVariant &value)
{
    set(group, key, value);
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
    signal << group << key << wrapped(value);
    bus_.send(signal);
}

QString PortalStandIn::introspect(const QString &) const
{
    return QStringLiteral(
        "<interface name=\"org.freedesktop.portal.Settings\">"
        "<method name=\"Read\"><arg type=\"s\" name=\"namespace\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"key\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
        "<method name=\"ReadOne\"><arg type=\"s\" name=\"namespace\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"key\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
        "<signal name=\"SettingChanged\"><arg type=\"s\" name=\"namespace\"/>"
        "<arg type=\"s\" name=\"key\"/><arg type=\"v\" name=\"value\"/></signal>"
        "</interface>");
}

bool PortalStandIn::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() != kSettings)
        return false;
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (member != QLatin1String("Read") && member != QLatin1String("ReadOne"))
        return false;
    ++reads_;
    if (answers_ == Answers::Never)
        return true;
    if (arguments.size() != 2) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("Expected a namespace and a key")));
        return true;
    }
    const QString key = settingKey(arguments[0].toString(), arguments[1].toString());
    if (!values_.contains(key)) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                     QStringLiteral("Requested setting not found")));
        return true;
    }
    const QVariant value = values_.value(key);
    if (answers_ == Answers::BareValue) {
        connection.send(message.createReply(value));
        return true;
    }
    // The older "Read" wraps the value in one more variant than "ReadOne" does.
    const QVariant answer =
        member == QLatin1String("Read") ? wrapped(wrapped(value)) : wrapped(value);
    connection.send(message.createReply(answer));
    return true;
}
