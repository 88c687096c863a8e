#include "platform/server/page_server.h"

#include "platform/server/http_request_parser.h"

#include <detach.h>

#include <stdexcept>
#include <utility>

namespace app {

namespace {

// Requests that arrive while one is answered, or while its answer has not left, wait; but not
// without bound.
constexpr qsizetype kMaxWaitingBytes =
    HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes;

// A refused request ends its connection, so that a client cannot keep a connection by asking
// what it may not have.
bool isRefusal(int status)
{
    return status == 400 || status == 403 || status == 413 || status == 431;
}

} // namespace

PageServer::PageServer(QObject *parent)
    : PageServer(Limits{}, std::make_shared<SystemScheduler>(), parent)
{}

PageServer::PageServer(Limits limits, std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , limits_(limits)
    , scheduler_(std::move(scheduler))
{
    connect(&server_, &QTcpServer::newConnection, this, &PageServer::acceptConnections);
}

PageServer::~PageServer()
{
    close();
}

void PageServer::listen(quint16 port)
{
    if (server_.listen(QHostAddress(QHostAddress::LocalHost), port))
        return;
    const QString where =
        QStringLiteral("The page server could not listen on 127.0.0.1:%1").arg(port);
    if (server_.serverError() == QAbstractSocket::AddressInUseError)
        throw std::runtime_error(
            (where + QStringLiteral(" because another program is using port %1. Quit that "
                                    "program, or the other copy of Tessik Reader, and start "
                                    "Tessik Reader again.")
                         .arg(port))
                .toStdString());
    throw std::runtime_error(
        (where + QStringLiteral(": %1.").arg(server_.errorString())).toStdString());
}

void PageServer::close()
{
    server_.close();
    for (PageConnection *connection : findChildren<PageConnection *>(Qt::FindDirectChildrenOnly))
        connection->abort();
}

int PageServer::connectionCount() const
{
    return static_cast<int>(findChildren<PageConnection *>(Qt::FindDirectChildrenOnly).size());
}

int PageServer::trustedCount() const
{
    return static_cast<int>(openConnections(true).size());
}

QList<PageConnection *> PageServer::openConnections(bool trusted) const
{
    QList<PageConnection *> open;
    for (PageConnection *connection : findChildren<PageConnection *>(Qt::FindDirectChildrenOnly))
        if (connection->isOpen() && connection->isTrusted() == trusted)
            open.append(connection);
    return open;
}

qint64 PageServer::bufferedBytes() const
{
    qint64 bytes = 0;
    for (const PageConnection *connection :
         findChildren<PageConnection *>(Qt::FindDirectChildrenOnly))
        bytes += connection->bufferedBytes();
    return bytes;
}

void PageServer::acceptConnections()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // Children keep their creation order: the first stranger is the oldest.
        const QList<PageConnection *> strangers = openConnections(false);
        if (!strangers.isEmpty() && strangers.size() >= limits_.maxStrangers)
            strangers.first()->abort();
        auto roomForTrusted = [this] { return trustedCount() < limits_.maxConnections; };
        new PageConnection(
            socket,
            {handler_, baseHeaders_, gate_, bodyLimit_, roomForTrusted, limits_, scheduler_}, this);
    }
}

PageConnection::PageConnection(QTcpSocket *socket, Setup setup, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , setup_(std::move(setup))
{
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &PageConnection::readRequests);
    // Requests held back until the previous answer left go on once it has.
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (!busy_ && socket_->bytesToWrite() == 0)
            readRequests();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    readRequests();
}

PageConnection::~PageConnection()
{
    if (deadline_)
        setup_.scheduler->cancel(*deadline_);
}

void PageConnection::abort()
{
    closing_ = true;
    buffer_.clear();
    waitFor(Awaiting::Answer);
    socket_->abort();
    deleteLater();
}

void PageConnection::waitFor(Awaiting awaiting)
{
    if (awaiting == awaiting_)
        return;
    const auto isRequestWait = [](Awaiting wait) {
        return wait == Awaiting::NextRequest || wait == Awaiting::RestOfRequest;
    };
    const bool firstRequestGoesOn =
        !trusted_ && deadline_ && isRequestWait(awaiting_) && isRequestWait(awaiting);
    awaiting_ = awaiting;
    if (firstRequestGoesOn)
        return;
    if (deadline_)
        setup_.scheduler->cancel(*std::exchange(deadline_, std::nullopt));
    if (awaiting == Awaiting::Answer)
        return;
    QPointer<PageConnection> self(this);
    deadline_ = setup_.scheduler->start(deadlineOf(awaiting), [self] {
        if (!self)
            return;
        self->deadline_.reset();
        self->abort();
    });
}

std::chrono::milliseconds PageConnection::deadlineOf(Awaiting awaiting) const
{
    if (!trusted_)
        return setup_.limits.strangerDeadline;
    return awaiting == Awaiting::NextRequest ? setup_.limits.idleTimeout
                                             : setup_.limits.requestDeadline;
}

void PageConnection::readRequests()
{
    if (closing_) {
        socket_->readAll();
        return;
    }
    buffer_ += socket_->readAll();
    // A client that sends requests without reading the answers must not grow the answers
    // waiting here, so the next request is read only once the previous answer has left.
    if (busy_ || socket_->bytesToWrite() > 0) {
        if (buffer_.size() > kMaxWaitingBytes)
            abort();
        else if (!busy_)
            waitFor(Awaiting::NextRequest);
        return;
    }
    if (buffer_.isEmpty()) {
        waitFor(Awaiting::NextRequest);
        return;
    }
    const auto parsed = HttpRequestParser::parse(buffer_, setup_.bodyLimit);
    switch (parsed.status) {
    case HttpRequestParser::Status::Incomplete:
        waitFor(Awaiting::RestOfRequest);
        return;
    case HttpRequestParser::Status::Invalid:
        refuse();
        return;
    case HttpRequestParser::Status::Complete: {
        buffer_.remove(0, parsed.consumed);
        const bool trusted = admit(parsed.request);
        if (closing_)
            return;
        busy_ = true;
        waitFor(Awaiting::Answer);
        channels::detach(answer(parsed.request, trusted), {});
        return;
    }
    }
}

bool PageConnection::admit(const HttpRequest &request)
{
    if (setup_.gate && !setup_.gate(request))
        return false;
    if (trusted_)
        return true;
    if (!setup_.roomForTrusted()) {
        abort();
        return false;
    }
    trusted_ = true;
    return true;
}

void PageConnection::refuse()
{
    PageResponse response(socket_);
    if (setup_.baseHeaders)
        response.setHeaders(setup_.baseHeaders());
    response.setStatus(400);
    response.end();
    closeAfterAnswer();
}

void PageConnection::closeAfterAnswer()
{
    closing_ = true;
    waitFor(Awaiting::Departure);
    socket_->disconnectFromHost();
}

QCoro::Task<> PageConnection::answer(HttpRequest request, bool trusted)
{
    QPointer<PageConnection> self(this);
    const bool keepAlive = request.keepAlive();
    auto response = std::make_shared<PageResponse>(socket_);
    try {
        if (setup_.handler) {
            auto handled = setup_.handler(std::move(request), response);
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
    if (response->isAborted() || !keepAlive || !trusted || isRefusal(response->status())) {
        closeAfterAnswer();
        co_return;
    }
    // A later turn, so that many requests sent at once do not nest on the stack.
    QMetaObject::invokeMethod(this, &PageConnection::readRequests, Qt::QueuedConnection);
}

} // namespace app
