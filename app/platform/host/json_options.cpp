#include "platform/host/json_options.h"

#include <cmath>
#include <stdexcept>

namespace app {

std::optional<qint64> integerOption(const QJsonObject &options, const QString &key)
{
    const QJsonValue value = options.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Beyond 2^53 a JSON number no longer names one integer.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

void require(bool condition, const char *message)
{
    if (!condition)
        throw std::runtime_error(message);
}

} // namespace app
