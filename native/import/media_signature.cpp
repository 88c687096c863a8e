#include "media_signature.h"

#include "media.h"
#include "read_only_file.h"

#include <cstdint>
#include <string>

namespace {

constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);

unsigned byteAt(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

bool validMp4(std::string_view header, std::int64_t fileSize)
{
    if (header.size() < 12) {
        return false;
    }
    const std::uint32_t boxSize = byteAt(header, 0) << 24 | byteAt(header, 1) << 16 |
                                  byteAt(header, 2) << 8 | byteAt(header, 3);
    if (boxSize != 0 && (boxSize < 12 || boxSize > fileSize)) {
        return false;
    }
    if (header.substr(4, 4) != "ftyp") {
        return false;
    }
    for (std::size_t i = 8; i < 12; ++i) {
        if (byteAt(header, i) < 0x20 || byteAt(header, i) > 0x7E) {
            return false;
        }
    }
    return true;
}

bool validMpeg(std::string_view header, std::int64_t fileSize, ReadOnlyFile &file)
{
    if (header.size() < 2) {
        return false;
    }
    std::int64_t frameOffset = 0;
    if (header.size() >= 10 && header.starts_with("ID3")) {
        std::int64_t tagSize = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            if (byteAt(header, i) >= 0x80) {
                return false;
            }
            tagSize = tagSize << 7 | byteAt(header, i);
        }
        frameOffset = 10 + tagSize;
    }
    if (fileSize < frameOffset + 2) {
        return false;
    }
    file.seek(frameOffset);
    const std::string frame = file.readUpTo(2);
    return frame.size() == 2 && byteAt(frame, 0) == 0xFF && byteAt(frame, 1) >= 0xE0;
}

} // namespace

bool MediaSignature::validImage(std::string_view bytes, std::string_view mediaType)
{
    if (mediaType == "image/png") {
        return bytes.starts_with(kPng);
    }
    if (mediaType == "image/jpeg") {
        return bytes.starts_with(kJpeg);
    }
    if (mediaType == "image/gif") {
        return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
    }
    if (mediaType == "image/webp") {
        return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
    }
    if (mediaType == "image/avif") {
        return bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
               (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis");
    }
    return false;
}

bool MediaSignature::validAudio(const std::filesystem::path &path, std::string_view mediaType)
{
    ReadOnlyFile file(path);
    const std::int64_t fileSize = file.size();
    file.seek(0);
    const std::string header = file.readUpTo(12);
    const std::string_view type = Media::essence(mediaType);
    if (type == "audio/mp4") {
        return validMp4(header, fileSize);
    }
    if (type == "audio/ogg" || type == "audio/opus") {
        return header.starts_with("OggS");
    }
    return validMpeg(header, fileSize, file);
}
