#include "library/book_dates.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace library {

QString bookDateText(QDate date)
{
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

std::optional<QDate> readBookDate(const QJsonValue &text)
{
    if (!text.isString())
        return std::nullopt;
    const QDate date = QDate::fromString(text.toString(), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QString> bookDateError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QString message = QStringLiteral("Use YYYY-MM-DD");
    if (!pattern.match(trimmed).hasMatch())
        return message;
    // A day that does not exist (2023-02-30) is refused rather than rolled into the next month.
    const QDate date(trimmed.left(4).toInt(), trimmed.mid(5, 2).toInt(), trimmed.mid(8, 2).toInt());
    if (!date.isValid() || date.year() < 1 || bookDateText(date) != trimmed)
        return message;
    return std::nullopt;
}

std::optional<QJsonObject> loadedBook(const QList<QJsonObject> &items, const QJsonValue &id)
{
    for (const QJsonObject &item : items) {
        if (item.value(QLatin1String("id")) == id)
            return item;
    }
    return std::nullopt;
}

QJsonObject overlaid(QJsonObject record, const QJsonObject &over)
{
    for (auto it = over.begin(); it != over.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

} // namespace library
