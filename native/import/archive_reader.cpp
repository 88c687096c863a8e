#include "archive_reader.h"

#include "archive_path.h"
#include "entry_expander.h"
#include "import_error.h"
#include "read_only_file.h"
#include "utf8.h"

#include <algorithm>
#include <set>

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

std::uint16_t read16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t read32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(read16(bytes, at)) |
           static_cast<std::uint32_t>(read16(bytes, at + 2)) << 16;
}

[[noreturn]] void failArchive(const std::string &fileName, const char *message)
{
    throw ImportError(fileName + message);
}

struct EndRecord
{
    std::int64_t entries = 0;
    std::int64_t directorySize = 0;
    std::int64_t directoryOffset = 0;
};

EndRecord readEndRecord(ReadOnlyFile &file, std::int64_t sourceBytes, const std::string &fileName)
{
    const std::int64_t tailLength =
        std::max<std::int64_t>(0, std::min(sourceBytes, ArchiveReader::kEndRecordWindow));
    file.seek(sourceBytes - tailLength);
    const std::string tail = file.readExact(tailLength);
    const auto at = ArchiveReader::lastSignature(kEndRecordSignature, tail);
    if (!at || tail.size() < *at + kEndRecordSize) {
        failArchive(fileName, ": EPUB is not a readable ZIP archive");
    }
    const std::string_view record = std::string_view(tail).substr(*at);
    const auto entriesHere = read16(record, 8);
    const auto entries = read16(record, 10);
    if (read16(record, 4) != 0 || read16(record, 6) != 0 || entriesHere != entries) {
        failArchive(fileName, ": multi-disk ZIP archives are not supported");
    }
    const EndRecord end{entries, read32(record, 12), read32(record, 16)};
    if (end.entries > ArchiveReader::kMostEntries ||
        end.directoryOffset + end.directorySize > sourceBytes) {
        failArchive(fileName, ": EPUB has an invalid ZIP directory");
    }
    return end;
}

// Reads the directory header at position into a record and moves position past it.
ArchiveRecord readDirectoryEntry(std::string_view directory, std::size_t &position,
                                 const std::string &fileName)
{
    if (directory.size() < position + kDirectoryHeaderSize ||
        read32(directory, position) != kDirectorySignature) {
        failArchive(fileName, ": EPUB has an invalid ZIP directory entry");
    }
    const std::string_view header = directory.substr(position);
    ArchiveRecord record;
    record.flags = read16(header, 8);
    record.method = read16(header, 10);
    record.crc = read32(header, 16);
    record.compressedBytes = read32(header, 20);
    record.expandedBytes = read32(header, 24);
    record.localOffset = read32(header, 42);
    const std::size_t nameLength = read16(header, 28);
    const std::size_t next =
        position + kDirectoryHeaderSize + nameLength + read16(header, 30) + read16(header, 32);
    if (next > directory.size() || (record.flags & 1) != 0 ||
        (record.method != 0 && record.method != 8)) {
        failArchive(fileName, ": EPUB uses unsupported ZIP features");
    }
    record.rawName = std::string(header.substr(kDirectoryHeaderSize, nameLength));
    if (!Utf8::valid(record.rawName)) {
        failArchive(fileName, ": EPUB contains an invalid path");
    }
    record.path = ArchivePath::normalize(record.rawName);
    record.directory = !record.rawName.empty() && record.rawName.back() == '/';
    position = next;
    return record;
}

void checkSize(const ArchiveRecord &record, std::int64_t &total, const std::string &fileName)
{
    const std::int64_t expanded = record.expandedBytes;
    if (expanded > ArchiveReader::kLargestEntry ||
        (expanded != 0 &&
         std::max<std::int64_t>(record.compressedBytes, 1) * ArchiveReader::kLargestRatio <
             expanded)) {
        failArchive(fileName, ": EPUB contains an oversized or suspicious entry");
    }
    total += expanded;
    if (total > ArchiveReader::kLargestTotal) {
        failArchive(fileName, ": EPUB expands beyond the 1 GiB limit");
    }
}

} // namespace

std::optional<std::size_t> ArchiveReader::lastSignature(std::uint32_t signature,
                                                        std::string_view bytes)
{
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    for (std::size_t i = bytes.size() - 4 + 1; i-- > 0;) {
        if (read32(bytes, i) == signature) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<ArchiveRecord> ArchiveReader::inspectArchive(const std::filesystem::path &source,
                                                         std::int64_t sourceBytes,
                                                         const std::string &fileName)
{
    ReadOnlyFile file(source);
    const EndRecord end = readEndRecord(file, sourceBytes, fileName);
    file.seek(end.directoryOffset);
    const std::string directory = file.readExact(end.directorySize);

    std::set<std::string, std::less<>> seen;
    std::vector<ArchiveRecord> records;
    std::int64_t total = 0;
    std::size_t position = 0;
    while (static_cast<std::int64_t>(records.size()) < end.entries) {
        ArchiveRecord record = readDirectoryEntry(directory, position, fileName);
        if (record.path.size() > kLongestPath || !seen.insert(record.path).second) {
            failArchive(fileName, ": EPUB contains duplicate, aliased, or overlong paths");
        }
        checkSize(record, total, fileName);
        records.push_back(std::move(record));
    }
    if (!seen.contains("mimetype")) {
        failArchive(fileName, ": EPUB is not a readable ZIP archive");
    }
    return records;
}

std::int64_t ArchiveReader::localDataOffset(const ArchiveRecord &record, ReadOnlyFile &file)
{
    if (record.localOffset < 0) {
        throw ImportError("Invalid ZIP offset");
    }
    file.seek(record.localOffset);
    const std::string header = file.readExact(kLocalHeaderSize);
    if (read32(header, 0) != kLocalSignature || read16(header, 8) != record.method ||
        (read16(header, 6) & 1) != 0) {
        throw ImportError("EPUB has an invalid local ZIP entry");
    }
    const std::uint16_t nameLength = read16(header, 26);
    const std::string name = file.readExact(nameLength);
    if (!Utf8::valid(name) || ArchivePath::normalize(name) != record.path) {
        throw ImportError("EPUB ZIP entry names do not match");
    }
    return record.localOffset + static_cast<std::int64_t>(kLocalHeaderSize) + nameLength +
           read16(header, 28);
}

std::string ArchiveReader::extractRecord(const ArchiveRecord &record,
                                         const std::filesystem::path &source,
                                         const std::optional<std::filesystem::path> &target,
                                         std::int64_t captureLimit)
{
    ReadOnlyFile file(source);
    file.seek(localDataOffset(record, file));
    EntryExpander expander(record, file, target, captureLimit);
    return expander.run();
}

std::string ArchiveReader::readRecord(const ArchiveRecord &record,
                                      const std::filesystem::path &source, std::int64_t limit)
{
    if (record.expandedBytes > limit) {
        throw ImportError("EPUB entry exceeds its size limit");
    }
    return extractRecord(record, source, std::nullopt, limit);
}
