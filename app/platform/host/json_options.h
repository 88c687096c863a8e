#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {

// The option `key` when it is a JSON number holding an exact integer; nothing otherwise.
std::optional<qint64> integerOption(const QJsonObject &options, const QString &key);

// Throws std::runtime_error with `message` unless `condition` holds.
void require(bool condition, const char *message);

} // namespace app
