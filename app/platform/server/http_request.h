#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace app {

// One parsed HTTP/1.x request head. Header names are kept in lower case.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &lowerName) const;
    QByteArray path() const;
    QByteArray query() const;
    bool keepAlive() const;
};

} // namespace app
