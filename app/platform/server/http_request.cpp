#include "platform/server/http_request.h"

namespace app {

std::optional<QByteArray> HttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

QByteArray HttpRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray HttpRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

bool HttpRequest::keepAlive() const
{
    if (version != "HTTP/1.1")
        return false;
    const auto connection = header("connection");
    return !connection || connection->trimmed().toLower() != "close";
}

} // namespace app
