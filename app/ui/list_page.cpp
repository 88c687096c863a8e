#include "ui/list_page.h"

#include <cmath>

namespace shell {

std::optional<qint64> listPageInteger(const QJsonObject &page, const QString &key)
{
    const QJsonValue value = page.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Whole numbers a double holds exactly.
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 ||
        number > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

} // namespace shell
