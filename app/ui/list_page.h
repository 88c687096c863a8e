#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace shell {

// A non-negative integer member of a list page map ("total", "offset", "nextOffset"); none when
// it is absent or not a whole number in range.
std::optional<qint64> listPageInteger(const QJsonObject &page, const QString &key);

} // namespace shell
