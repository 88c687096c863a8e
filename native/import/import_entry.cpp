#include "import_entry.h"

#include <QByteArray>
#include <QString>

QJsonObject ImportEntry::fromRecord(const ArchiveRecord &record)
{
    QJsonObject entry{
        {"path", QString::fromStdString(record.path)},
        {"compressedBytes", static_cast<qint64>(record.compressedBytes)},
        {"expandedBytes", static_cast<qint64>(record.expandedBytes)},
        {"compressionMethod", record.method},
        {"staged", record.staged},
    };
    if (!record.data.empty()) {
        const QByteArray data(record.data.data(), static_cast<qsizetype>(record.data.size()));
        entry.insert("data", QString::fromLatin1(data.toBase64()));
    }
    if (record.signatureValid) {
        entry.insert("signatureValid", *record.signatureValid);
    }
    return entry;
}
