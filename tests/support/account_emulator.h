#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;

namespace testsupport {

// The identity provider (in its emulator form), the account service and the storage host on one
// loopback port, speaking HTTP/1.1 over the page server's request parser. Requests sent straight
// to the port are plain HTTP; the port is also an HTTP proxy whose CONNECT tunnels to the ".test"
// names end in real TLS, with certificates of the test authority, so that "https://account.test"
// and "https://storage.test" are reached as a client reaches a real service (see
// useOverTls()). Tests manage users and tokens, read the request log and make a route's next call
// fail, in this process or, through the routes under "/emulator/", from another one.
class AccountEmulator : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kApiKey = "emulator-key";
    static constexpr const char *kAccountsHost = "accounts.test";
    static constexpr const char *kTokenHost = "token.test";
    static constexpr const char *kAccountHost = "account.test";
    static constexpr const char *kStorageHost = "storage.test";
    // The page origin a shipped reader has; tests whose page server took another port say so.
    static constexpr const char *kPageOrigin = "http://127.0.0.1:54017";
    // The largest body the storage host takes: the largest book source the reader accepts.
    static constexpr qsizetype kMaxStoredBytes = 268'435'456;

    struct Request
    {
        QByteArray method;
        // The ".test" name of the tunnel the request came through; empty when sent straight
        // to the loopback port.
        QByteArray host;
        QByteArray path;
        QByteArray rawQuery;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray &lowerName) const;
    };

    // How a route's next call goes wrong.
    struct Fault
    {
        // AnswerUntilClose declares no length: the body ends when the connection closes. Pass
        // is the route's own answer, so that a later call of the route is the one that goes
        // wrong; Held is the route's own answer too, made and sent only at releaseHeld().
        enum class Kind { Answer, Close, Hang, HeadThenHang, AnswerUntilClose, Pass, Held };
        Kind kind = Kind::Answer;
        int status = 500;
        QByteArray body = "{}";
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray contentType = "application/json";
    };

    // A route added by a test or a later part of the emulator: tried in the order added, after
    // the identity, storage and account routes and before the service's catch-all. Its name is
    // the one failNext() and requestsTo() take.
    struct Route
    {
        QString name;
        std::function<bool(const Request &)> matches;
        std::function<Answer(const Request &)> answer;
    };

    struct User
    {
        QString uid;
        QString email;
        QString password;
        int version = 1;
        // The account's allowance of the AI service.
        bool cloudAi = false;
    };

    explicit AccountEmulator(QObject *parent = nullptr);
    ~AccountEmulator() override;

    // Listens on a loopback port chosen by the system, or on `port` again after stop().
    void start(quint16 port = 0);
    void stop();
    quint16 port() const { return port_; }
    // The plain loopback origin: the identity provider's emulator form, the test routes, and
    // the account service and storage in their plain form.
    QString origin() const;

    // Makes this program's network clients reach the ".test" names through this emulator over
    // TLS: no system proxy, this emulator as the application proxy, the test authority trusted.
    void useOverTls() const;
    // The Chromium flag that sends a web view's requests through this emulator.
    QString chromiumProxyFlag() const;

    void addRoute(Route route) { routes_.append(std::move(route)); }

    void addUser(const User &user);
    bool hasUser(const QString &uid) const;
    // Every refresh token of the user stops working.
    void revokeRefreshTokens(const QString &uid);
    // The lifetime of identity tokens granted from now on, as the provider writes it.
    void setTokenLifetime(QByteArray expiresIn) { expiresIn_ = std::move(expiresIn); }
    // The lifetime of the next identity token granted only.
    void setNextTokenLifetime(QByteArray expiresIn) { nextExpiresIn_ = std::move(expiresIn); }

    // The storage host's part. Its objects are reached by signed addresses on
    // https://storage.test; in the plain form, a GET of the path answers unsigned.
    void serve(const QByteArray &path, QByteArray body) { objects_.insert(path, std::move(body)); }
    std::optional<QByteArray> object(const QByteArray &path) const;
    // An address of https://storage.test valid for `method` on `path` during `lifetime`, as the
    // account service hands it out.
    QUrl signedUrl(const QByteArray &method, const QByteArray &path,
                   std::chrono::seconds lifetime = std::chrono::minutes(15)) const;
    // Signed addresses name the plain loopback origin instead, whose paths under "/storage/"
    // then take signed PUTs and GETs and preflights as the storage host does: for a reader
    // whose storage host is that origin.
    void usePlainStorage(bool plain) { plainStorage_ = plain; }
    // The origin whose pages may use the storage host (CORS), and whether every preflight is
    // refused as a storage host with another policy would.
    // An origin ending in ":*" allows that scheme and host on any port (a page server on a
    // port the system chose).
    void setAllowedOrigin(QByteArray origin) { allowedOrigin_ = std::move(origin); }
    void setPreflightRefused(bool refused) { preflightRefused_ = refused; }

    // Routes are named "signIn", "sendOobCode", "token", "account" and "deleteAccount"; a
    // storage preflight "OPTIONS " + its path; an added route by its own name; every other
    // route by its path (on a ".test" host other than the service's, "/" + host + path).
    void failNext(const QString &route, Fault fault);
    // How many calls a Held fault keeps waiting; a call whose client closed its connection is
    // no longer among them.
    int heldOpen() const { return int(held_.size()); }
    // Answers the calls that a Held fault keeps waiting, in the order they came; gives how many
    // were answered.
    int releaseHeld();

    // Whether a request carries a live identity token (other services of the test check it).
    bool authorizes(const Request &request) const { return bearerUser(request).has_value(); }
    // The uid of the user whose live identity token the request carries.
    std::optional<QString> userOf(const Request &request) const;

    const QList<Request> &log() const { return log_; }
    QList<Request> requestsTo(const QString &route) const;
    void clearLog() { log_.clear(); }
    // The refresh token of the latest grant, by sign-in or renewal.
    const QString &lastRefreshToken() const { return lastRefreshToken_; }
    const QStringList &mails() const { return mails_; }

private:
    struct Connection;

    void accept();
    void readFrom(QSslSocket *socket);
    void openTunnel(Connection &connection, const QByteArray &authority);
    void respond(Connection &connection, const Request &request);
    void send(Connection &connection, const Answer &answer);
    void pump(Connection &connection);
    QString routeOf(const Request &request) const;
    Answer handle(const QString &route, const Request &request);
    Answer storage(const Request &request) const;
    Answer store(const Request &request);
    bool signatureHolds(const Request &request) const;
    QByteArray signature(const QByteArray &method, const QByteArray &path,
                         const QByteArray &expires) const;
    QList<QPair<QByteArray, QByteArray>> corsHeaders(const Request &request) const;
    bool originAllowed(const Request &request) const;
    bool isStorageRequest(const Request &request) const;
    Answer testRoute(const Request &request);
    Answer signIn(const Request &request);
    Answer sendOobCode(const Request &request);
    Answer token(const Request &request);
    Answer account(const Request &request, bool deleting);
    QJsonObject grant(const User &user, bool providerSpelling);
    std::optional<User> bearerUser(const Request &request) const;

    class Server;

    std::unique_ptr<Server> server_;
    quint16 port_ = 0;
    QHash<QSslSocket *, Connection *> connections_;
    QList<Route> routes_;
    QList<User> users_;
    QHash<QString, QString> refreshTokens_;
    QHash<QString, QString> idTokens_;
    QByteArray expiresIn_ = "3600";
    QHash<QString, QList<Fault>> faults_;
    struct HeldCall
    {
        QSslSocket *socket = nullptr;
        QString route;
        Request request;
    };
    QList<HeldCall> held_;
    std::optional<QByteArray> nextExpiresIn_;
    QString lastRefreshToken_;
    QList<Request> log_;
    QStringList mails_;
    QHash<QByteArray, QByteArray> objects_;
    QByteArray signingKey_;
    QByteArray allowedOrigin_ = kPageOrigin;
    bool preflightRefused_ = false;
    bool plainStorage_ = false;
    int lastToken_ = 0;
};

} // namespace testsupport
