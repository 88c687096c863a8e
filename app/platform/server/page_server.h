#pragma once

#include "core/scheduler.h"
#include "platform/server/http_request.h"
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
class PageServer : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // Well above the few connections the web view keeps to one host; beyond it a new
        // connection is cut at once and those already open stay usable.
        int maxConnections = 32;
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

    explicit PageServer(QObject *parent = nullptr);
    PageServer(Limits limits, std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~PageServer() override;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void setBaseHeaders(BaseHeaders headers) { baseHeaders_ = std::move(headers); }

    // Binds 127.0.0.1:`port` (0 picks a free port); throws std::runtime_error when it cannot,
    // for example because the port is taken.
    void listen(quint16 port);
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    // Stops listening and cuts every open connection.
    void close();
    // The connection objects the server holds, cut ones included until they are deleted.
    int connectionCount() const;
    // The bytes of requests that its connections hold unanswered.
    qint64 bufferedBytes() const;

private:
    void acceptConnections();

    QTcpServer server_;
    Handler handler_;
    BaseHeaders baseHeaders_;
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
        PageServer::Limits limits;
        std::shared_ptr<Scheduler> scheduler;
    };

    PageConnection(QTcpSocket *socket, Setup setup, QObject *parent);
    ~PageConnection() override;

    void abort();
    qint64 bufferedBytes() const { return buffer_.size(); }

private:
    void readRequests();
    void refuse();
    void closeAfterAnswer();
    QCoro::Task<> answer(HttpRequest request);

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
    // Starts the deadline of `awaiting` unless the connection already waits for that.
    void waitFor(Awaiting awaiting);

    QTcpSocket *socket_;
    Setup setup_;
    QByteArray buffer_;
    bool busy_ = false;
    bool closing_ = false;
    Awaiting awaiting_ = Awaiting::Answer;
    std::optional<Scheduler::TimerId> deadline_;
};

} // namespace app
