#include "json_writable.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

bool isWritable(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue &v) { return isWritable(v); });
    }
    case QJsonValue::Object:
        return isJsonWritable(value.toObject());
    case QJsonValue::Undefined:
        return false;
    default:
        return true;
    }
}

} // namespace

bool isJsonWritable(const QJsonObject &object)
{
    return std::all_of(object.begin(), object.end(),
                       [](const QJsonValue &v) { return isWritable(v); });
}
