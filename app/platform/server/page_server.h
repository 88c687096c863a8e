#pragma once

#include "core/scheduler.h"
#include "platform/server/http_request.h"
#include "platform/server/http_request_parser.h"
#include "platform/server/page_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class PageConnection;

// The loopback HTTP server of the reader page. It binds the IPv4 loopback address only and hands
// every parsed request to one handler; a request it cannot parse is answered 400 and closed.
// Any local process can connect before the secret is checked, so the count of connections and
// every wait on a client are bounded; a connection that misses its deadline is cut unanswered.
// Connections that have not yet shown the secret are strangers: they have a small pool and a
// short deadline of their own, and a refused request ends its connection, so that no other
// process can hold the places of the connections that the reader's web view keeps.
class PageServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // Connections that showed the secret: well above the few the web view keeps to one
        // host; beyond it a connection is cut when it shows the secret, and those already open
        // stay usable.
        int maxConnections = 32;
        // Connections yet to show the secret. When the pool is full the oldest stranger is cut,
        // so that a fresh connection of the web view always gets its turn.
        int maxStrangers = 16;
        // From a stranger's acceptance to its complete first request.
        std::chrono::milliseconds strangerDeadline{2000};
        // From the first byte of a request to its complete head and body.
        std::chrono::milliseconds requestDeadline{5000};
        // A fresh or kept-alive connection waiting for its next request, or for the client to
        // take the previous answer.
        std::chrono::milliseconds idleTimeout{10000};
    };

    using Handler =
        std::function<QCoro::Task<>(HttpRequest request, std::shared_ptr<PageResponse> response)>;
    // The headers that go on the server's own answers (a request that could not be parsed).
    using BaseHeaders = std::function<PageResponse::Headers()>;
    // Whether a request shows the secret that lets its connection out of the strangers' pool.
    using Gate = std::function<bool(const HttpRequest &request)>;
    using BodyLimit = HttpRequestParser::BodyLimit;

    explicit PageServer(QObject *parent = nullptr);
    PageServer(Limits limits, std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~PageServer() override;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void setBaseHeaders(BaseHeaders headers) { baseHeaders_ = std::move(headers); }
    // Without a gate every request counts as showing the secret.
    void setGate(Gate gate) { gate_ = std::move(gate); }
    // Without one, every body is held to the parser's own bound.
    void setBodyLimit(BodyLimit limit) { bodyLimit_ = std::move(limit); }

    // Binds 127.0.0.1:`port` (0 picks a free port); throws std::runtime_error with a sentence
    // for the user when it cannot, for example because another program holds the port.
    void listen(quint16 port);
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    // Stops listening and cuts every open connection.
    void close();
    // The connection objects the server holds, cut ones included until they are deleted.
    int connectionCount() const;
    // The open connections that showed the secret.
    int trustedCount() const;
    // The bytes of requests that its connections hold unanswered.
    qint64 bufferedBytes() const;

private:
    void acceptConnections();
    QList<PageConnection *> openConnections(bool trusted) const;

    QTcpServer server_;
    Handler handler_;
    BaseHeaders baseHeaders_;
    Gate gate_;
    BodyLimit bodyLimit_;
    Limits limits_;
    std::shared_ptr<Scheduler> scheduler_;
};

// One accepted connection: reads requests one after another and answers each in turn.
class PageConnection : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        PageServer::Handler handler;
        PageServer::BaseHeaders baseHeaders;
        PageServer::Gate gate;
        PageServer::BodyLimit bodyLimit;
        // Whether the server has room for one more connection that showed the secret.
        std::function<bool()> roomForTrusted;
        PageServer::Limits limits;
        std::shared_ptr<Scheduler> scheduler;
    };

    PageConnection(QTcpSocket *socket, Setup setup, QObject *parent);
    ~PageConnection() override;

    void abort();
    qint64 bufferedBytes() const { return buffer_.size(); }
    bool isOpen() const { return !closing_; }
    bool isTrusted() const { return trusted_; }

private:
    void readRequests();
    // Lets the connection out of the strangers' pool when `request` shows the secret; false
    // when it does not, or when no room is left for it (the connection is then cut).
    bool admit(const HttpRequest &request);
    void refuse();
    void closeAfterAnswer();
    QCoro::Task<> answer(HttpRequest request, bool trusted);

    // What the connection waits for from the client; each wait but the answer's has a deadline.
    enum class Awaiting {
        Answer,
        // The first byte of the next request, or that the client takes the previous answer.
        NextRequest,
        // The rest of a request whose first bytes came.
        RestOfRequest,
        // That the client takes the last answer before the connection closes.
        Departure,
    };
    // Starts the deadline of `awaiting` unless the connection already waits for that; a
    // stranger's first request has one deadline from its acceptance on.
    void waitFor(Awaiting awaiting);
    std::chrono::milliseconds deadlineOf(Awaiting awaiting) const;

    QTcpSocket *socket_;
    Setup setup_;
    QByteArray buffer_;
    bool busy_ = false;
    bool closing_ = false;
    bool trusted_ = false;
    Awaiting awaiting_ = Awaiting::Answer;
    std::optional<Scheduler::TimerId> deadline_;
};

} // namespace app
