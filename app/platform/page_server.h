#pragma once

#include "http_request.h"
#include "page_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <memory>

namespace app {

class PageConnection;

// The loopback HTTP server of the reader page. It binds the IPv4 loopback address only and hands
// every parsed request to one handler; a request it cannot parse is answered 400 and closed.
class PageServer : public QObject
{
    Q_OBJECT

public:
    using Handler =
        std::function<QCoro::Task<>(HttpRequest request, std::shared_ptr<PageResponse> response)>;
    // The headers that go on the server's own answers (a request that could not be parsed).
    using BaseHeaders = std::function<PageResponse::Headers()>;

    explicit PageServer(QObject *parent = nullptr);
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

private:
    void acceptConnections();

    QTcpServer server_;
    Handler handler_;
    BaseHeaders baseHeaders_;
};

// One accepted connection: reads requests one after another and answers each in turn.
class PageConnection : public QObject
{
    Q_OBJECT

public:
    PageConnection(QTcpSocket *socket, PageServer::Handler handler,
                   PageServer::BaseHeaders baseHeaders, QObject *parent);

    void abort();

private:
    void readRequests();
    void refuse();
    QCoro::Task<> answer(HttpRequest request);

    QTcpSocket *socket_;
    PageServer::Handler handler_;
    PageServer::BaseHeaders baseHeaders_;
    QByteArray buffer_;
    bool busy_ = false;
    bool closing_ = false;
};

} // namespace app
