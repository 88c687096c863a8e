#include "runtime_contract.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace e2e {

RuntimeContract::RuntimeContract(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the runtime contract");
    document_ = QJsonDocument::fromJson(file.readAll()).object();
    if (document_.value("maps").toObject().isEmpty())
        throw std::runtime_error("the runtime contract has no maps");
}

QStringList RuntimeContract::replyFaults(const QString &type, const QJsonValue &result) const
{
    for (const char *section : {"commands", "requests"}) {
        const QJsonValue rule = document_.value(section).toObject().value(type);
        if (rule.isObject())
            return shapeFaults(rule.toObject(), result);
    }
    return {type + " (not in the contract)"};
}

QStringList RuntimeContract::eventFaults(const QJsonObject &envelope) const
{
    const QString name = envelope.value("event").toString();
    const QJsonValue rule = document_.value("events").toObject().value(name);
    if (!rule.isObject())
        return {name + " (not in the contract)"};
    QStringList faults;
    for (const char *key :
         {"channel", "version", "kind", "event", "value", "sessionId", "sequence"}) {
        if (!envelope.contains(key))
            faults << name + " envelope." + key;
    }
    QJsonObject shape = rule.toObject();
    shape.insert("reply", shape.value("value"));
    return faults + shapeFaults(shape, envelope.value("value"));
}

QStringList RuntimeContract::shapeFaults(const QJsonObject &rule, const QJsonValue &value) const
{
    const QString shape = rule.value("reply").toString();
    if (shape == "any")
        return {};
    if (shape == "text")
        return value.isString() ? QStringList() : QStringList{"text expected"};
    if (shape == "object")
        return value.isObject() ? QStringList() : QStringList{"object expected"};
    if (shape == "list") {
        if (!value.isArray())
            return {"list expected"};
        QStringList faults;
        for (const QJsonValue &item : value.toArray())
            faults << mapFaults(rule.value("items").toString(), item);
        return faults;
    }
    return mapFaults(shape, value);
}

QStringList RuntimeContract::mapFaults(const QString &shape, const QJsonValue &value) const
{
    const QJsonValue keys = document_.value("maps").toObject().value(shape);
    if (!keys.isArray())
        return {};
    if (!value.isObject())
        return {shape + " (not a map)"};
    const QJsonObject map = value.toObject();
    QStringList faults;
    for (const QJsonValue &key : keys.toArray()) {
        if (!map.contains(key.toString()))
            faults << shape + "." + key.toString();
    }
    // Fixed values of the map's own keys: "Map.key": [allowed values]. (Other entries, such as
    // the library's page size, are no keys of the map.)
    const QJsonObject values = document_.value("values").toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QStringList path = it.key().split('.');
        if (path.size() != 2 || path[0] != shape || !keys.toArray().contains(path[1]))
            continue;
        if (!it.value().toArray().contains(map.value(path[1])))
            faults << it.key() + " = " +
                          QString::fromUtf8(QJsonDocument(QJsonArray{map.value(path[1])})
                                                .toJson(QJsonDocument::Compact));
    }
    return faults;
}

} // namespace e2e
