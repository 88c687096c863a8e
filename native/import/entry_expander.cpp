#include "entry_expander.h"

#include "archive_reader.h"
#include "import_error.h"
#include "read_only_file.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

OutputFile createTarget(const std::filesystem::path &target)
{
    std::filesystem::create_directories(target.parent_path());
    try {
        return OutputFile::replacePrivate(target);
    } catch (const std::system_error &) {
        throw ImportError("Could not create an EPUB asset");
    }
}

// Owns one raw inflate stream and ends it on every way out.
class InflateStream
{
public:
    InflateStream()
    {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            throw ImportError("Could not initialize EPUB decompression");
        }
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;

    z_stream stream{};
};

} // namespace

EntryExpander::EntryExpander(const ArchiveRecord &record, ReadOnlyFile &file,
                             const std::optional<std::filesystem::path> &target,
                             std::int64_t captureLimit)
    : record_(record)
    , file_(file)
    , captureLimit_(captureLimit)
    , crc_(crc32(0, nullptr, 0))
{
    if (target) {
        target_.emplace(createTarget(*target));
    }
}

std::string EntryExpander::run()
{
    if (record_.method == 0) {
        copyStored();
    } else {
        inflateDeflated();
    }
    if (written_ != record_.expandedBytes || crc_ != record_.crc) {
        throw ImportError("EPUB entry failed its size or checksum validation");
    }
    return std::move(captured_);
}

void EntryExpander::handle(const char *bytes, std::size_t count)
{
    written_ += static_cast<std::int64_t>(count);
    if (written_ > ArchiveReader::kLargestEntry || written_ > record_.expandedBytes) {
        throw ImportError("EPUB entry expanded beyond its declared size");
    }
    crc_ = crc32(crc_, reinterpret_cast<const Bytef *>(bytes), static_cast<uInt>(count));
    const auto held = static_cast<std::int64_t>(captured_.size());
    if (held < captureLimit_) {
        captured_.append(
            bytes, static_cast<std::size_t>(std::min<std::int64_t>(captureLimit_ - held, count)));
    }
    if (target_) {
        target_->write(bytes, count);
    }
}

std::size_t EntryExpander::readChunk(char *buffer, std::int64_t &remaining)
{
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(remaining, static_cast<std::int64_t>(ArchiveReader::kChunk)));
    const std::size_t got = file_.readSome(buffer, wanted);
    if (got == 0) {
        throw ImportError("EPUB entry ended unexpectedly");
    }
    remaining -= static_cast<std::int64_t>(got);
    return got;
}

void EntryExpander::copyStored()
{
    std::vector<char> buffer(ArchiveReader::kChunk);
    std::int64_t remaining = record_.compressedBytes;
    while (remaining > 0) {
        const std::size_t got = readChunk(buffer.data(), remaining);
        handle(buffer.data(), got);
    }
}

void EntryExpander::inflateDeflated()
{
    constexpr const char *kIncomplete = "EPUB entry could not be completely decompressed";
    InflateStream inflater;
    z_stream &stream = inflater.stream;
    std::vector<char> input(ArchiveReader::kChunk);
    std::vector<char> output(ArchiveReader::kChunk);
    std::int64_t remaining = record_.compressedBytes;
    if (remaining <= 0) {
        throw ImportError(kIncomplete);
    }
    bool ended = false;
    while (remaining > 0) {
        if (ended) {
            throw ImportError(kIncomplete);
        }
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = static_cast<uInt>(readChunk(input.data(), remaining));
        // Inflate until this input is used up; after the last input, until the stream ends or
        // stops producing. An ended stream is never called again, even with input left.
        while (!ended && (stream.avail_in > 0 || remaining == 0)) {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            const int result = inflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                throw ImportError("EPUB entry could not be decompressed");
            }
            const std::size_t produced = output.size() - stream.avail_out;
            if (produced > 0) {
                handle(output.data(), produced);
            }
            if (result == Z_BUF_ERROR && produced == 0) {
                if (stream.avail_in > 0) {
                    throw ImportError("EPUB decompression stopped making progress");
                }
                break;
            }
            ended = result == Z_STREAM_END;
        }
    }
    if (remaining != 0 || !ended || stream.avail_in != 0) {
        throw ImportError(kIncomplete);
    }
}
