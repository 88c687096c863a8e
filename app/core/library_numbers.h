#pragma once

#include <QJsonValue>
#include <QString>

namespace library {

// A number as the library shows it: whole values without a fraction ("12", not "12.0"), others
// with the digits they have ("42.6").
QString displayNumber(double value);

// A numeric member of a book record, `fallback` when it is absent or not a finite number.
double recordNumber(const QJsonValue &value, double fallback = 0);

} // namespace library
