#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace e2e {

// The runtime's machine-readable contract (runtime/contract.json), read the way the C++ side
// relies on it: which keys each reply and event value must hold.
class RuntimeContract
{
public:
    explicit RuntimeContract(const QString &path);

    const QJsonObject &document() const { return document_; }
    // The contract's faults in a reply to `type` (a command or an "app." request): an unknown
    // type, a reply of the wrong kind, missing keys ("Map.key"), values outside their list.
    QStringList replyFaults(const QString &type, const QJsonValue &result) const;
    // The same for one event envelope of the runtime.
    QStringList eventFaults(const QJsonObject &envelope) const;

private:
    QStringList shapeFaults(const QJsonObject &rule, const QJsonValue &value) const;
    QStringList mapFaults(const QString &shape, const QJsonValue &value) const;

    QJsonObject document_;
};

} // namespace e2e
