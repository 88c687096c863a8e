#pragma once

#include "archive_record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ReadOnlyFile;

// Reads EPUB archives without trusting them: every limit is applied to the central directory
// before anything is expanded, and again to the bytes while expanding. Keeps no state; every
// call opens and closes the archive itself.
class ArchiveReader
{
public:
    static constexpr std::int64_t kEndRecordWindow = 65'557;
    static constexpr std::int64_t kMostEntries = 10'000;
    static constexpr std::size_t kLongestPath = 1'024;
    static constexpr std::int64_t kLargestEntry = 104'857'600;
    static constexpr std::int64_t kLargestRatio = 200;
    static constexpr std::int64_t kLargestTotal = 1'073'741'824;
    static constexpr std::size_t kChunk = 131'072;

    // The greatest offset at which the little-endian signature occurs.
    static std::optional<std::size_t> lastSignature(std::uint32_t signature,
                                                    std::string_view bytes);

    // The entries in central-directory order; fileName begins the messages about the archive.
    static std::vector<ArchiveRecord> inspectArchive(const std::filesystem::path &source,
                                                     std::int64_t sourceBytes,
                                                     const std::string &fileName);

    // Offset of the entry's data, after its local header was checked against the record.
    static std::int64_t localDataOffset(const ArchiveRecord &record, ReadOnlyFile &file);

    // Expands one entry, writing it to target when given (as a new 0600 file), and returns its
    // first captureLimit bytes.
    static std::string extractRecord(const ArchiveRecord &record,
                                     const std::filesystem::path &source,
                                     const std::optional<std::filesystem::path> &target,
                                     std::int64_t captureLimit);

    // The whole entry in memory, refused when it declares more than limit bytes.
    static std::string readRecord(const ArchiveRecord &record, const std::filesystem::path &source,
                                  std::int64_t limit);
};
