#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace library {

// A reading date as the book records store it: "YYYY-MM-DD", the year padded to four digits.
QString bookDateText(QDate date);

// The stored date `text` read as an ISO-8601 date; none when it is absent or unreadable.
std::optional<QDate> readBookDate(const QJsonValue &text);

// The editor's rule for a typed date: empty (after trimming) means unset and is valid; otherwise
// exactly four, two and two digits naming a real day of a year from 1 on. Gives the message to
// show, none when the text is valid.
std::optional<QString> bookDateError(const QString &text);

// The record of the book with `id` in the library page now loaded, none when it holds none.
std::optional<QJsonObject> loadedBook(const QList<QJsonObject> &items, const QJsonValue &id);

// `record` overlaid with every key of `over`.
QJsonObject overlaid(QJsonObject record, const QJsonObject &over);

} // namespace library
