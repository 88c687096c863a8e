#include "platform/server/http_request_parser.h"

#include "percent_decoding.h"

namespace app {

namespace {

bool isTokenChar(char c)
{
    static constexpr QByteArrayView extra("!#$%&'*+-.^_`|~");
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isTargetChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
}

bool isFieldValueChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

} // namespace

HttpRequestParser::Result HttpRequestParser::parse(QByteArrayView data, const BodyLimit &bodyLimit)
{
    Result result;
    const qsizetype headEnd = data.indexOf(QByteArrayView("\r\n\r\n"));
    if (headEnd < 0) {
        if (data.size() > kMaxHeadBytes)
            result.status = Status::Invalid;
        return result;
    }
    if (headEnd + 4 > kMaxHeadBytes) {
        result.status = Status::Invalid;
        return result;
    }
    result.status = Status::Invalid;
    const QByteArrayView head = data.first(headEnd);
    if (head.contains('\0'))
        return result;
    qsizetype lineStart = 0;
    bool first = true;
    while (lineStart <= head.size()) {
        qsizetype lineEnd = head.indexOf(QByteArrayView("\r\n"), lineStart);
        if (lineEnd < 0)
            lineEnd = head.size();
        const QByteArrayView line = head.sliced(lineStart, lineEnd - lineStart);
        if (line.contains('\r') || line.contains('\n'))
            return result;
        const bool ok =
            first ? parseRequestLine(line, result.request) : parseHeaderLine(line, result.request);
        if (!ok)
            return result;
        first = false;
        lineStart = lineEnd + 2;
    }
    const auto body =
        bodyLength(result.request, bodyLimit ? bodyLimit(result.request) : kMaxBodyBytes);
    if (!body)
        return result;
    const qsizetype total = headEnd + 4 + *body;
    if (data.size() < total) {
        result.status = Status::Incomplete;
        result.request = HttpRequest();
        return result;
    }
    result.request.body = data.sliced(headEnd + 4, *body).toByteArray();
    result.status = Status::Complete;
    result.consumed = total;
    return result;
}

bool HttpRequestParser::parseRequestLine(QByteArrayView line, HttpRequest &request)
{
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace < 0)
        return false;
    const qsizetype secondSpace = line.indexOf(' ', firstSpace + 1);
    if (secondSpace < 0 || line.indexOf(' ', secondSpace + 1) >= 0)
        return false;
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, secondSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(secondSpace + 1);
    if (!isToken(method) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    if (target.isEmpty() || target.front() != '/' || target.contains('#'))
        return false;
    for (char c : target) {
        if (!isTargetChar(c))
            return false;
    }
    if (!channels::percentDecode(target))
        return false;
    request.method = method.toByteArray();
    request.target = target.toByteArray();
    request.version = version.toByteArray();
    return true;
}

bool HttpRequestParser::parseHeaderLine(QByteArrayView line, HttpRequest &request)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon);
    if (!isToken(name))
        return false;
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    for (char c : value) {
        if (!isFieldValueChar(c))
            return false;
    }
    request.headers.append({name.toByteArray().toLower(), value.toByteArray()});
    return true;
}

std::optional<qsizetype> HttpRequestParser::bodyLength(const HttpRequest &request, qsizetype limit)
{
    if (request.header("transfer-encoding"))
        return std::nullopt;
    std::optional<QByteArray> length;
    for (const auto &[name, value] : request.headers) {
        if (name != "content-length")
            continue;
        if (length)
            return std::nullopt;
        length = value;
    }
    if (!length)
        return 0;
    if (length->isEmpty() || length->size() > 9)
        return std::nullopt;
    for (char c : *length) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const qsizetype size = length->toLongLong();
    if (size > limit)
        return std::nullopt;
    return size;
}

} // namespace app
