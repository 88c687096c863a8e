#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One central-directory entry of an EPUB archive. The fixed fields come from the directory;
// data, staged and signatureValid are filled in by the import steps that use the entry.
struct ArchiveRecord
{
    std::string path;
    std::string rawName;
    std::uint16_t flags = 0;
    int method = 0;
    std::uint32_t crc = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t expandedBytes = 0;
    std::int64_t localOffset = 0;
    bool directory = false;

    std::string data;
    bool staged = false;
    std::optional<bool> signatureValid;
};
