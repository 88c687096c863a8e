#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace {

void put16(std::string &out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string storedBytes(const ZipEntry &entry)
{
    if (entry.data) {
        return *entry.data;
    }
    return entry.method == 8 ? deflateRaw(entry.content) : entry.content;
}

std::string localHeader(const ZipEntry &entry, const std::string &stored)
{
    const std::string name = entry.localName.value_or(entry.name);
    std::string out;
    put32(out, entry.localSignature.value_or(0x04034B50));
    put16(out, 20);
    put16(out, entry.localFlags);
    put16(out, static_cast<std::uint32_t>(entry.localMethod.value_or(entry.method)));
    put32(out, 0); // time and date
    // Sizes and CRC as a data descriptor would leave them: the reader must not use them.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += stored;
    return out;
}

std::string directoryHeader(const ZipEntry &entry, const std::string &stored, std::uint32_t offset)
{
    std::string out;
    put32(out, 0x02014B50);
    put16(out, 20);
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, static_cast<std::uint32_t>(entry.method));
    put32(out, 0);
    put32(out, entry.crc.value_or(crcOf(entry.content)));
    put32(out, entry.compressedSize.value_or(static_cast<std::uint32_t>(stored.size())));
    put32(out, entry.expandedSize.value_or(static_cast<std::uint32_t>(entry.content.size())));
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, entry.extraLength);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, entry.localOffset.value_or(offset));
    out += entry.name;
    return out;
}

} // namespace

std::string deflateRaw(const std::string &bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

std::uint32_t crcOf(const std::string &bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string ZipArchive::build() const
{
    if (raw) {
        return *raw;
    }
    std::string file;
    std::string directory;
    std::vector<std::string> late;
    std::vector<std::size_t> lateIndex;
    for (const ZipEntry &entry : entries) {
        const std::string stored = storedBytes(entry);
        if (entry.afterEnd) {
            late.push_back(localHeader(entry, stored));
            lateIndex.push_back(entry.localOffset ? std::string::npos : directory.size());
            directory += directoryHeader(entry, stored, 0);
            continue;
        }
        directory += directoryHeader(entry, stored, static_cast<std::uint32_t>(file.size()));
        file += localHeader(entry, stored);
    }
    const auto offset = static_cast<std::uint32_t>(file.size());
    std::string end;
    put32(end, 0x06054B50);
    put16(end, diskNumber.value_or(0));
    put16(end, directoryDisk.value_or(0));
    const auto count = static_cast<std::uint16_t>(entries.size());
    put16(end, entriesOnDisk.value_or(totalEntries.value_or(count)));
    put16(end, totalEntries.value_or(count));
    put32(end, directorySize.value_or(static_cast<std::uint32_t>(directory.size())));
    put32(end, directoryOffset.value_or(offset));
    put16(end, static_cast<std::uint32_t>(comment.size()));
    end += comment;
    end += trailing;
    if (directorySignature && directory.size() >= 4) {
        std::string signature;
        put32(signature, *directorySignature);
        directory.replace(0, 4, signature);
    }
    // Entries placed after the end record get their real offsets patched in now.
    std::size_t position = file.size() + directory.size() + end.size();
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (lateIndex[i] != std::string::npos) {
            std::string patched;
            put32(patched, static_cast<std::uint32_t>(position));
            directory.replace(lateIndex[i] + 42, 4, patched);
        }
        position += late[i].size();
    }
    file += directory;
    file += end;
    for (const auto &header : late) {
        file += header;
    }
    file.resize(file.size() - std::min(cutTail, file.size()));
    return file;
}

std::string sampleText(std::size_t size)
{
    std::string bytes;
    while (bytes.size() < size) {
        bytes += "The quick brown fox jumps over the lazy dog " + std::to_string(bytes.size());
    }
    bytes.resize(size);
    return bytes;
}
