#pragma once

#include "archive_record.h"

#include <QJsonObject>

// The reply map of one archive entry after the EPUB steps.
class ImportEntry
{
public:
    static QJsonObject fromRecord(const ArchiveRecord &record);
};
