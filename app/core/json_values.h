#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

namespace app {

// A runtime value as text: texts unchanged, null or missing as "null", anything else as JSON.
QString jsonText(const QJsonValue &value);

// Any value as compact JSON, texts and numbers too: a text comes quoted and escaped, so the
// result can stand as a literal in a script.
QString compactJson(const QJsonValue &value);

// The value as a whole number when it is one (a JSON number without fraction, in 64-bit range).
std::optional<qint64> jsonInteger(const QJsonValue &value);

// A text, or none for anything else.
std::optional<QString> jsonOptionalText(const QJsonValue &value);

// A book id as the runtime expects it: the text, or null for the library side.
inline QJsonValue bookIdValue(const std::optional<QString> &bookId)
{
    return bookId ? QJsonValue(*bookId) : QJsonValue();
}

// Whether the key holds true itself (not merely a value that converts to it).
inline bool isTrue(const QJsonObject &map, const char *key)
{
    return map.value(QLatin1String(key)) == QJsonValue(true);
}

// The text of a caught failure: "<code>: <message>" for reader failures, what() otherwise.
QString failureText(const std::exception_ptr &error);

} // namespace app

namespace app {

inline void insertArgs(QJsonObject &) {}

template<typename Value, typename... Rest>
void insertArgs(QJsonObject &object, const char *key, Value &&value, Rest &&...rest)
{
    object.insert(QLatin1String(key), QJsonValue(std::forward<Value>(value)));
    insertArgs(object, std::forward<Rest>(rest)...);
}

// An argument map from key/value pairs. Coroutines use it instead of braced lists, whose
// backing arrays GCC 12 cannot keep across a co_await in the same expression.
template<typename... Pairs> QJsonObject jsonArgs(Pairs &&...pairs)
{
    QJsonObject object;
    insertArgs(object, std::forward<Pairs>(pairs)...);
    return object;
}

} // namespace app
