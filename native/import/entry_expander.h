#pragma once

#include "archive_record.h"
#include "output_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class ReadOnlyFile;

// Streams the data of one archive entry, positioned at its first byte, through a raw inflate
// (or a plain copy for stored entries), checking size and CRC-32 against the record.
class EntryExpander
{
public:
    EntryExpander(const ArchiveRecord &record, ReadOnlyFile &file,
                  const std::optional<std::filesystem::path> &target, std::int64_t captureLimit);

    // The first captureLimit expanded bytes, after every byte passed the checks.
    std::string run();

private:
    void copyStored();
    void inflateDeflated();
    void handle(const char *bytes, std::size_t count);
    std::size_t readChunk(char *buffer, std::int64_t &remaining);

    const ArchiveRecord &record_;
    ReadOnlyFile &file_;
    std::optional<OutputFile> target_;
    std::int64_t captureLimit_;
    std::int64_t written_ = 0;
    unsigned long crc_ = 0;
    std::string captured_;
};
