// Feeds untrusted bytes to what the loopback page server reads before it knows who is asking: the
// request head parser, percent-decoding and the byte range header. Any other process on the
// machine can send these, so only a clean refusal may come out.
#include "percent_decoding.h"
#include "platform/server/byte_range.h"
#include "platform/server/http_request_parser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void checkRequest(const app::HttpRequestParser::Result &result, qsizetype size)
{
    if (result.consumed < 0 || result.consumed > size)
        std::abort();
    if (result.status != app::HttpRequestParser::Status::Complete)
        return;
    const app::HttpRequest &request = result.request;
    (void)request.path();
    (void)request.query();
    (void)request.keepAlive();
    (void)channels::percentDecode(request.path());
    for (const auto &[name, value] : request.headers) {
        if (name != name.toLower())
            std::abort();
    }
}

void checkRange(const QString &header, std::int64_t size)
{
    try {
        const auto range = app::parseByteRange(header, size);
        if (range && (range->start < 0 || range->start > range->end || range->end >= size))
            std::abort();
    } catch (const std::runtime_error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto result = app::HttpRequestParser::parse(bytes);
    checkRequest(result, bytes.size());
    (void)channels::percentDecode(bytes);
    const QString header = QString::fromLatin1(bytes);
    for (const std::int64_t contentSize : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4096},
                                           std::int64_t{1} << 40})
        checkRange(header, contentSize);
    return 0;
}
