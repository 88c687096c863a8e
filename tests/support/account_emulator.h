#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

namespace testsupport {

// The identity provider (in its emulator form) and the account service on one loopback port,
// speaking plain HTTP/1.1 over the page server's request parser. Tests manage users and tokens,
// read the request log and make a route's next call fail.
class AccountEmulator : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kApiKey = "emulator-key";
    static constexpr const char *kAccountsHost = "accounts.test";
    static constexpr const char *kTokenHost = "token.test";

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray rawQuery;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray &lowerName) const;
    };

    // How a route's next call goes wrong.
    struct Fault
    {
        enum class Kind { Answer, Close, Hang, HeadThenHang };
        Kind kind = Kind::Answer;
        int status = 500;
        QByteArray body = "{}";
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct User
    {
        QString uid;
        QString email;
        QString password;
        int version = 1;
    };

    explicit AccountEmulator(QObject *parent = nullptr);
    ~AccountEmulator() override;

    // Listens on a loopback port chosen by the system, or on `port` again after stop().
    void start(quint16 port = 0);
    void stop();
    quint16 port() const { return port_; }
    QString origin() const;

    void addUser(const User &user);
    bool hasUser(const QString &uid) const;
    // Every refresh token of the user stops working.
    void revokeRefreshTokens(const QString &uid);
    // The lifetime of identity tokens granted from now on, as the provider writes it.
    void setTokenLifetime(QByteArray expiresIn) { expiresIn_ = std::move(expiresIn); }

    // The storage host's part: answers a GET of `path` with `body`, unsigned.
    void serve(const QByteArray &path, QByteArray body) { files_.insert(path, std::move(body)); }

    // Routes are named "signIn", "sendOobCode", "token", "account" and "deleteAccount"; every
    // other route by its path.
    void failNext(const QString &route, Fault fault);

    // Whether a request carries a live identity token (other services of the test check it).
    bool authorizes(const Request &request) const { return bearerUser(request).has_value(); }

    const QList<Request> &log() const { return log_; }
    QList<Request> requestsTo(const QString &route) const;
    void clearLog() { log_.clear(); }
    const QStringList &mails() const { return mails_; }

private:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    static QString routeOf(const Request &request);
    Answer handle(const QString &route, const Request &request);
    Answer signIn(const Request &request);
    Answer sendOobCode(const Request &request);
    Answer token(const Request &request);
    Answer account(const Request &request, bool deleting);
    QJsonObject grant(const User &user, bool providerSpelling);
    std::optional<User> bearerUser(const Request &request) const;

    QTcpServer server_;
    quint16 port_ = 0;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<User> users_;
    QHash<QString, QString> refreshTokens_;
    QHash<QString, QString> idTokens_;
    QByteArray expiresIn_ = "3600";
    QHash<QString, QList<Fault>> faults_;
    QList<Request> log_;
    QStringList mails_;
    QHash<QByteArray, QByteArray> files_;
    int lastToken_ = 0;
};

} // namespace testsupport
