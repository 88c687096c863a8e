#pragma once

#include "platform/server/http_request.h"

#include <QByteArrayView>

#include <functional>

namespace app {

// Parses one request from the front of a connection's buffer. Strict on purpose: the only client
// is the embedded web view, so anything unusual (folded headers, bare line feeds, chunked bodies,
// absolute targets, bad percent escapes) is refused rather than guessed at.
class HttpRequestParser
{
public:
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    // The largest body a request may carry, decided from its head; kMaxBodyBytes without one.
    using BodyLimit = std::function<qsizetype(const HttpRequest &head)>;

    enum class Status { Incomplete, Complete, Invalid };

    struct Result
    {
        Status status = Status::Incomplete;
        HttpRequest request;
        // Bytes of the buffer that the request (head and body) took.
        qsizetype consumed = 0;
    };

    static Result parse(QByteArrayView data, const BodyLimit &bodyLimit = {});

private:
    static bool parseRequestLine(QByteArrayView line, HttpRequest &request);
    static bool parseHeaderLine(QByteArrayView line, HttpRequest &request);
    static std::optional<qsizetype> bodyLength(const HttpRequest &request, qsizetype limit);
};

} // namespace app
