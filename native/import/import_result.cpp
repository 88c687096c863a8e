#include "import_result.h"

#include "import_entry.h"

#include <QJsonArray>
#include <QString>

QJsonObject ImportResult::toJson() const
{
    QJsonArray list;
    for (const ArchiveRecord &record : entries) {
        list.append(ImportEntry::fromRecord(record));
    }
    QJsonObject map{
        {"stageId", QString::fromStdString(stageId)},
        {"sourceHash", QString::fromStdString(sourceHash)},
        {"sourceBytes", static_cast<qint64>(sourceBytes)},
        {"expandedBytes", static_cast<qint64>(expandedBytes)},
        {"extractedBytes", static_cast<qint64>(extractedBytes)},
        {"entries", list},
    };
    if (format) {
        map.insert("format", QString::fromStdString(*format));
    }
    if (sourceUri) {
        map.insert("sourceUri", QString::fromStdString(*sourceUri));
    }
    return map;
}
