#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>

#include <stdexcept>

namespace app {

// The connection went away while an answer was being written.
class ConnectionClosed : public std::runtime_error
{
public:
    ConnectionClosed()
        : std::runtime_error("The connection was closed")
    {}
};

// The answer to one request, written to its connection as the handler goes: the head goes out
// with the first body bytes (or at the end), so the status and headers can change until then.
class PageResponse
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit PageResponse(QTcpSocket *socket);

    int status() const { return status_; }
    void setStatus(int status);
    void setHeader(const QByteArray &name, const QByteArray &value);
    // Replaces every header set so far.
    void setHeaders(Headers headers);
    bool headersSent() const { return headersSent_; }

    // Sends the head first when it has not gone out yet.
    void write(const QByteArray &bytes);
    // Waits until everything written so far has left for the kernel.
    QCoro::Task<> flush();
    // Completes the answer. An answer whose body does not match its "Content-Length" can only be
    // cut, so that the client never waits for bytes that will not come.
    void end();
    // Cuts the connection: the answer cannot be completed.
    void abort();
    bool isEnded() const { return ended_; }
    bool isAborted() const { return aborted_; }

    static QByteArray reasonPhrase(int status);

private:
    QTcpSocket &socket();
    void sendHead();
    std::optional<qint64> declaredLength() const;

    QPointer<QTcpSocket> socket_;
    int status_ = 200;
    Headers headers_;
    bool headersSent_ = false;
    bool ended_ = false;
    bool aborted_ = false;
    qint64 bodyBytes_ = 0;
};

} // namespace app
