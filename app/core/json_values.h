#pragma once

#include <QJsonValue>
#include <QString>
#include <exception>
#include <optional>

namespace app {

// A runtime value as text: texts unchanged, null or missing as "null", anything else as JSON.
QString jsonText(const QJsonValue &value);

// The value as a whole number when it is one (a JSON number without fraction, in 64-bit range).
std::optional<qint64> jsonInteger(const QJsonValue &value);

// A text, or none for anything else.
std::optional<QString> jsonOptionalText(const QJsonValue &value);

// The text of a caught failure: "<code>: <message>" for reader failures, what() otherwise.
QString failureText(const std::exception_ptr &error);

} // namespace app
