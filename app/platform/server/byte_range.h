#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// One satisfiable byte range of a content of known size: bytes start..end inclusive.
struct ByteRange
{
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t length() const { return end - start + 1; }
    QByteArray contentRange(std::int64_t size) const;
};

// The page server accepts exactly one "bytes=<start>-[<end>]" range: no suffix range and no list.
// Gives nothing when the header is malformed or unsatisfiable for `size` bytes (answer 416);
// throws std::runtime_error when a number does not fit a signed 64-bit integer.
std::optional<ByteRange> parseByteRange(const QString &header, std::int64_t size);

} // namespace app
