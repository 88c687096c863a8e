#include "page_server.h"

#include "http_request_parser.h"

#include <detach.h>

#include <stdexcept>

namespace app {

PageServer::PageServer(QObject *parent)
    : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &PageServer::acceptConnections);
}

PageServer::~PageServer()
{
    close();
}

void PageServer::listen(quint16 port)
{
    if (!server_.listen(QHostAddress(QHostAddress::LocalHost), port))
        throw std::runtime_error(
            QStringLiteral("The page server could not listen on 127.0.0.1:%1: %2")
                .arg(port)
                .arg(server_.errorString())
                .toStdString());
}

void PageServer::close()
{
    server_.close();
    for (PageConnection *connection : findChildren<PageConnection *>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

void PageServer::acceptConnections()
{
    while (QTcpSocket *socket = server_.nextPendingConnection())
        new PageConnection(socket, handler_, baseHeaders_, this);
}

PageConnection::PageConnection(QTcpSocket *socket, PageServer::Handler handler,
                               PageServer::BaseHeaders baseHeaders, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , handler_(std::move(handler))
    , baseHeaders_(std::move(baseHeaders))
{
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &PageConnection::readRequests);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    readRequests();
}

void PageConnection::abort()
{
    closing_ = true;
    socket_->abort();
    deleteLater();
}

void PageConnection::readRequests()
{
    if (closing_) {
        socket_->readAll();
        return;
    }
    buffer_ += socket_->readAll();
    if (busy_) {
        // Requests wait while one is answered, but not without bound.
        if (buffer_.size() > HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes)
            abort();
        return;
    }
    const auto parsed = HttpRequestParser::parse(buffer_);
    switch (parsed.status) {
    case HttpRequestParser::Status::Incomplete:
        return;
    case HttpRequestParser::Status::Invalid:
        refuse();
        return;
    case HttpRequestParser::Status::Complete:
        buffer_.remove(0, parsed.consumed);
        busy_ = true;
        channels::detach(answer(parsed.request), {});
        return;
    }
}

void PageConnection::refuse()
{
    closing_ = true;
    PageResponse response(socket_);
    if (baseHeaders_)
        response.setHeaders(baseHeaders_());
    response.setStatus(400);
    response.end();
    socket_->disconnectFromHost();
}

QCoro::Task<> PageConnection::answer(HttpRequest request)
{
    QPointer<PageConnection> self(this);
    const bool keepAlive = request.keepAlive();
    auto response = std::make_shared<PageResponse>(socket_);
    try {
        if (handler_) {
            auto handled = handler_(std::move(request), response);
            co_await handled;
        }
    } catch (...) {
        // The handler answers its own failures; one that escapes leaves nothing to complete.
        response->abort();
    }
    response->end();
    if (!self || closing_)
        co_return;
    busy_ = false;
    if (response->isAborted() || !keepAlive) {
        closing_ = true;
        socket_->disconnectFromHost();
        co_return;
    }
    // A later turn, so that many requests sent at once do not nest on the stack.
    QMetaObject::invokeMethod(this, &PageConnection::readRequests, Qt::QueuedConnection);
}

} // namespace app
