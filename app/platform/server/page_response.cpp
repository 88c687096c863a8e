#include "platform/server/page_response.h"

#include "core/completer.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>

namespace app {

PageResponse::PageResponse(QTcpSocket *socket)
    : socket_(socket)
{}

void PageResponse::setStatus(int status)
{
    if (headersSent_)
        throw std::logic_error("The status was already sent");
    status_ = status;
}

void PageResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    if (headersSent_)
        throw std::logic_error("The headers were already sent");
    for (auto &header : headers_) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers_.append({name, value});
}

void PageResponse::setHeaders(Headers headers)
{
    if (headersSent_)
        throw std::logic_error("The headers were already sent");
    headers_ = std::move(headers);
}

QTcpSocket &PageResponse::socket()
{
    if (!socket_ || aborted_ || socket_->state() != QAbstractSocket::ConnectedState)
        throw ConnectionClosed();
    return *socket_;
}

QByteArray PageResponse::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

std::optional<qint64> PageResponse::declaredLength() const
{
    for (const auto &[name, value] : headers_) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            return value.toLongLong();
    }
    return std::nullopt;
}

void PageResponse::sendHead()
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status_) + ' ' + reasonPhrase(status_) + "\r\n";
    for (const auto &[name, value] : headers_)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket().write(head);
    headersSent_ = true;
}

void PageResponse::write(const QByteArray &bytes)
{
    QTcpSocket &target = socket();
    if (!headersSent_)
        sendHead();
    bodyBytes_ += bytes.size();
    target.write(bytes);
}

QCoro::Task<> PageResponse::flush()
{
    QTcpSocket &target = socket();
    if (target.bytesToWrite() == 0)
        co_return;
    Completer<bool> drained;
    // The answer is handed over in a later turn, so the coroutine never resumes inside a
    // signal of the socket it may go on to close.
    auto post = [drained](bool ok) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [drained, ok] { drained.complete(ok); },
            Qt::QueuedConnection);
    };
    QObject guard;
    QObject::connect(&target, &QTcpSocket::bytesWritten, &guard, [&target, post](qint64) {
        if (target.bytesToWrite() == 0)
            post(true);
    });
    QObject::connect(&target, &QTcpSocket::disconnected, &guard, [post] { post(false); });
    QObject::connect(&target, &QObject::destroyed, &guard, [post] { post(false); });
    QObject::connect(&target, &QTcpSocket::errorOccurred, &guard, [post] { post(false); });
    const bool ok = co_await drained;
    if (!ok)
        throw ConnectionClosed();
}

void PageResponse::end()
{
    if (ended_ || aborted_)
        return;
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        aborted_ = true;
        return;
    }
    if (!headersSent_) {
        if (!declaredLength())
            setHeader("Content-Length", "0");
        sendHead();
    }
    if (declaredLength().value_or(bodyBytes_) != bodyBytes_) {
        abort();
        return;
    }
    ended_ = true;
}

void PageResponse::abort()
{
    if (aborted_)
        return;
    aborted_ = true;
    if (socket_)
        socket_->abort();
}

} // namespace app
