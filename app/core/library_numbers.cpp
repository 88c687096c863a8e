#include "core/library_numbers.h"

#include <cmath>

namespace library {

QString displayNumber(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'g', 15);
}

double recordNumber(const QJsonValue &value, double fallback)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return fallback;
    return value.toDouble();
}

} // namespace library
