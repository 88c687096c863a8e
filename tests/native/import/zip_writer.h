#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Builds ZIP archives in memory for the tests, including broken ones: every field that the
// reader checks can be overridden.
struct ZipEntry
{
    std::string name{};
    std::string content{};
    int method = 0;

    std::optional<std::string> localName{};
    std::optional<std::string> data{}; // the stored bytes, instead of content (compressed)
    std::optional<std::uint32_t> crc{};
    std::optional<std::uint32_t> compressedSize{};
    std::optional<std::uint32_t> expandedSize{};
    std::optional<std::uint32_t> localOffset{};
    std::optional<std::uint32_t> localSignature{};
    std::optional<int> localMethod{};
    std::uint16_t flags = 0;
    std::uint16_t localFlags = 0;
    std::uint16_t extraLength = 0; // declared in the directory, no bytes written
    bool afterEnd = false;         // local header and data placed after the end record
};

struct ZipArchive
{
    std::vector<ZipEntry> entries{};

    std::optional<std::uint16_t> diskNumber{};
    std::optional<std::uint16_t> directoryDisk{};
    std::optional<std::uint16_t> entriesOnDisk{};
    std::optional<std::uint16_t> totalEntries{};
    std::optional<std::uint32_t> directorySize{};
    std::optional<std::uint32_t> directoryOffset{};
    std::optional<std::uint32_t> directorySignature{};
    std::string comment{};
    std::string trailing{};           // bytes after the end record and its comment
    std::size_t cutTail = 0;          // bytes removed from the end of the finished file
    std::optional<std::string> raw{}; // the whole file, when it is not to be a ZIP at all

    std::string build() const;
};

// Raw deflate (no header) of bytes.
std::string deflateRaw(const std::string &bytes);
std::uint32_t crcOf(const std::string &bytes);
// Text that deflates well but far below 200-fold, so sizes stay plausible.
std::string sampleText(std::size_t size);
