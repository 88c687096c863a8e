#pragma once

#include "archive_record.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a preparation hands back: where the staged source lies, its hash and sizes, and for an
// EPUB every archive entry. toJson gives the map the service replies with.
struct ImportResult
{
    std::optional<std::string> format; // absent for an EPUB
    std::string stageId;
    std::string sourceHash;
    std::int64_t sourceBytes = 0;
    std::optional<std::string> sourceUri; // absent for an EPUB
    std::int64_t expandedBytes = 0;
    std::int64_t extractedBytes = 0;
    std::vector<ArchiveRecord> entries;

    QJsonObject toJson() const;
};
