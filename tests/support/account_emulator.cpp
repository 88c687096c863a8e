#include "account_emulator.h"

#include "platform/server/http_request_parser.h"
#include "test_certificates.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace testsupport {

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The provider's error shape: {"error": {"code": status, "message": MESSAGE}}.
QByteArray providerError(int status, const char *message)
{
    return json({{"error", QJsonObject{{"code", status}, {"message", message}}}});
}

// The account service's error shape: {"error": {"code": CODE, "message": text}}.
QByteArray serviceError(const char *code)
{
    return json({{"error", QJsonObject{{"code", code}, {"message", "refused"}}}});
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

struct Parsed
{
    enum class Status { Incomplete, Complete, Invalid };
    Status status = Status::Incomplete;
    AccountEmulator::Request request;
    // The "host:port" a CONNECT asks for.
    QByteArray authority;
    qsizetype consumed = 0;
};

// The head is read by the page server's parser. The body is read here by its declared length:
// uploads and sync pushes are far larger than anything a page sends the page server, and a
// CONNECT names an authority where the parser takes only a path.
Parsed parseRequest(const QByteArray &buffer)
{
    Parsed parsed;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > app::HttpRequestParser::kMaxHeadBytes)
            parsed.status = Parsed::Status::Invalid;
        return parsed;
    }
    parsed.status = Parsed::Status::Invalid;
    QByteArray head;
    std::optional<QByteArray> length;
    qsizetype lineStart = 0;
    while (lineStart < headEnd) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", lineStart);
        QByteArray line = buffer.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (head.isEmpty() && line.startsWith("CONNECT ")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3)
                return parsed;
            parsed.authority = parts[1];
            line = "CONNECT / " + parts[2];
        } else if (!head.isEmpty() && line.toLower().startsWith("content-length:")) {
            if (length)
                return parsed;
            length = line.sliced(15).trimmed();
            continue;
        }
        head += line + "\r\n";
    }
    head += "\r\n";
    const auto read = app::HttpRequestParser::parse(head);
    if (read.status != app::HttpRequestParser::Status::Complete || read.consumed != head.size())
        return parsed;
    qsizetype bodySize = 0;
    if (length) {
        bool number = false;
        bodySize = length->toLongLong(&number);
        if (!number || length->size() > 10 ||
            !std::all_of(length->begin(), length->end(),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            bodySize > AccountEmulator::kMaxStoredBytes)
            return parsed;
    }
    const qsizetype total = headEnd + 4 + bodySize;
    if (buffer.size() < total) {
        parsed.status = Parsed::Status::Incomplete;
        return parsed;
    }
    parsed.status = Parsed::Status::Complete;
    parsed.consumed = total;
    AccountEmulator::Request &request = parsed.request;
    request.method = read.request.method;
    request.path = read.request.path();
    request.rawQuery = read.request.query();
    request.headers = read.request.headers;
    if (length)
        request.headers.append({"content-length", *length});
    request.body = buffer.sliced(headEnd + 4, bodySize);
    return parsed;
}

} // namespace

std::optional<QByteArray> AccountEmulator::Request::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

// Every connection is a TLS socket that starts in plain mode: direct requests stay plain, and a
// CONNECT turns it into the server end of a TLS tunnel.
class AccountEmulator::Server : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

struct AccountEmulator::Connection
{
    QSslSocket *socket = nullptr;
    QByteArray buffer;
    // The ".test" name this connection tunnels to, once a CONNECT was answered.
    QByteArray tunnelHost;
    // An answer body still being handed to the socket, and how much of it was handed.
    QByteArray outgoing;
    qsizetype handed = 0;
};

AccountEmulator::AccountEmulator(QObject *parent)
    : QObject(parent)
    , server_(std::make_unique<Server>())
{
    connect(server_.get(), &QTcpServer::newConnection, this, &AccountEmulator::accept);
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    signingKey_ = key;
}

AccountEmulator::~AccountEmulator()
{
    // Later clients of the program would otherwise try a proxy that is gone.
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (port_ != 0 && proxy.type() == QNetworkProxy::HttpProxy && proxy.port() == port_)
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The sockets would announce their disconnection to a half-destroyed emulator.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        it.key()->disconnect(this);
        delete it.key();
        delete it.value();
    }
}

void AccountEmulator::start(quint16 port)
{
    if (!server_->listen(QHostAddress::LocalHost, port))
        qFatal("The account emulator could not listen");
    port_ = server_->serverPort();
}

void AccountEmulator::stop()
{
    server_->close();
    for (QSslSocket *socket : connections_.keys())
        socket->abort();
}

QString AccountEmulator::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void AccountEmulator::useOverTls() const
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port_));
    TestCertificateAuthority::shared().trustInProcess();
}

QString AccountEmulator::chromiumProxyFlag() const
{
    return QStringLiteral("--proxy-server=http://127.0.0.1:%1").arg(port_);
}

void AccountEmulator::addUser(const User &user)
{
    users_.append(user);
}

bool AccountEmulator::hasUser(const QString &uid) const
{
    return std::any_of(users_.begin(), users_.end(),
                       [&uid](const User &user) { return user.uid == uid; });
}

void AccountEmulator::revokeRefreshTokens(const QString &uid)
{
    for (auto it = refreshTokens_.begin(); it != refreshTokens_.end();)
        it = it.value() == uid ? refreshTokens_.erase(it) : std::next(it);
}

std::optional<QByteArray> AccountEmulator::object(const QByteArray &path) const
{
    const auto found = objects_.constFind(path);
    if (found == objects_.constEnd())
        return std::nullopt;
    return found.value();
}

QUrl AccountEmulator::signedUrl(const QByteArray &method, const QByteArray &path,
                                std::chrono::seconds lifetime) const
{
    const QByteArray expires =
        QByteArray::number(QDateTime::currentSecsSinceEpoch() + lifetime.count());
    QUrl url(plainStorage_ ? origin() + QString::fromLatin1(path)
                           : QStringLiteral("https://") + kStorageHost + QString::fromLatin1(path));
    url.setQuery(QStringLiteral("expires=%1&signature=%2")
                     .arg(QString::fromLatin1(expires),
                          QString::fromLatin1(signature(method, path, expires))));
    return url;
}

QByteArray AccountEmulator::signature(const QByteArray &method, const QByteArray &path,
                                      const QByteArray &expires) const
{
    return QMessageAuthenticationCode::hash(method + '\n' + path + '\n' + expires, signingKey_,
                                            QCryptographicHash::Sha256)
        .toHex();
}

bool AccountEmulator::signatureHolds(const Request &request) const
{
    const QUrlQuery query(QString::fromLatin1(request.rawQuery));
    const QByteArray expires = query.queryItemValue(QStringLiteral("expires")).toLatin1();
    bool number = false;
    const qint64 until = expires.toLongLong(&number);
    return number && until >= QDateTime::currentSecsSinceEpoch() &&
           query.queryItemValue(QStringLiteral("signature")).toLatin1() ==
               signature(request.method, request.path, expires);
}

void AccountEmulator::failNext(const QString &route, Fault fault)
{
    faults_[route].append(std::move(fault));
}

int AccountEmulator::releaseHeld()
{
    const QList<HeldCall> waiting = std::exchange(held_, {});
    for (const HeldCall &call : waiting)
        send(*connections_.value(call.socket), handle(call.route, call.request));
    return int(waiting.size());
}

QList<AccountEmulator::Request> AccountEmulator::requestsTo(const QString &route) const
{
    QList<Request> found;
    for (const Request &request : log_) {
        if (routeOf(request) == route)
            found.append(request);
    }
    return found;
}

void AccountEmulator::accept()
{
    while (auto *socket = qobject_cast<QSslSocket *>(server_->nextPendingConnection())) {
        connections_.insert(socket, new Connection{socket, {}, {}, {}, 0});
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        const auto drained = [this, socket] {
            if (Connection *connection = connections_.value(socket))
                pump(*connection);
        };
        connect(socket, &QSslSocket::bytesWritten, this, drained);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, drained);
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // A call held on a connection its client closed is never answered.
            held_.removeIf([socket](const HeldCall &call) { return call.socket == socket; });
            delete connections_.take(socket);
            socket->deleteLater();
        });
    }
}

void AccountEmulator::readFrom(QSslSocket *socket)
{
    Connection *connection = connections_.value(socket);
    if (!connection)
        return;
    connection->buffer += socket->readAll();
    while (connections_.contains(socket) && !connection->buffer.isEmpty()) {
        const Parsed parsed = parseRequest(connection->buffer);
        if (parsed.status == Parsed::Status::Incomplete)
            return;
        if (parsed.status == Parsed::Status::Invalid) {
            socket->abort();
            return;
        }
        connection->buffer.remove(0, parsed.consumed);
        if (parsed.request.method == "CONNECT") {
            // A tunnel is opened once, before anything else on its connection.
            if (connection->tunnelHost.isEmpty())
                openTunnel(*connection, parsed.authority);
            else
                socket->abort();
            continue;
        }
        Request request = parsed.request;
        request.host = connection->tunnelHost;
        if (request.host.isEmpty() && request.path.startsWith("/emulator/")) {
            send(*connection, testRoute(request));
            continue;
        }
        log_.append(request);
        respond(*connection, request);
    }
}

void AccountEmulator::openTunnel(Connection &connection, const QByteArray &authority)
{
    // Only the emulator's own names: a test must never reach out of the machine.
    static const QRegularExpression name(QStringLiteral("^([a-z0-9-]+\\.)+test:443$"));
    if (!name.match(QString::fromLatin1(authority)).hasMatch()) {
        connection.socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        connection.socket->disconnectFromHost();
        return;
    }
    const QByteArray host = authority.first(authority.size() - 4);
    const TestCertificateAuthority::Issued issued =
        TestCertificateAuthority::shared().issue(QString::fromLatin1(host));
    connection.tunnelHost = host;
    connection.socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
    connection.socket->setLocalCertificate(issued.certificate);
    connection.socket->setPrivateKey(issued.key);
    connection.socket->setProtocol(QSsl::TlsV1_2OrLater);
    connection.socket->startServerEncryption();
}

void AccountEmulator::respond(Connection &connection, const Request &request)
{
    const QString route = routeOf(request);
    QList<Fault> &faults = faults_[route];
    if (faults.isEmpty()) {
        send(connection, handle(route, request));
        return;
    }
    const Fault fault = faults.takeFirst();
    switch (fault.kind) {
    case Fault::Kind::Close:
        connection.socket->abort();
        return;
    case Fault::Kind::Hang:
        return;
    case Fault::Kind::Pass:
        send(connection, handle(route, request));
        return;
    case Fault::Kind::Held:
        held_.append({connection.socket, route, request});
        return;
    case Fault::Kind::HeadThenHang:
        connection.socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 100\r\n\r\n{");
        return;
    case Fault::Kind::Answer:
        send(connection, {fault.status, fault.body, fault.headers});
        return;
    case Fault::Kind::AnswerUntilClose:
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(fault.status) + ' ' + reason(fault.status) + "\r\n";
        for (const auto &[name, value] : fault.headers)
            head += name + ": " + value + "\r\n";
        connection.socket->write(head + "\r\n" + fault.body);
        connection.socket->disconnectFromHost();
        return;
    }
}

void AccountEmulator::send(Connection &connection, const Answer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reason(answer.status) + "\r\nContent-Type: " + answer.contentType +
                      "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    connection.socket->write(head + "\r\n");
    connection.outgoing = answer.body;
    connection.handed = 0;
    pump(connection);
}

void AccountEmulator::pump(Connection &connection)
{
    // A large body goes out as the socket drains, so neither end holds it twice over.
    constexpr qint64 kInFlight = 1 << 20;
    QSslSocket *socket = connection.socket;
    const qint64 queued = socket->bytesToWrite() + socket->encryptedBytesToWrite();
    const qsizetype left = connection.outgoing.size() - connection.handed;
    if (left == 0 || queued >= kInFlight)
        return;
    const qsizetype piece = std::min<qsizetype>(left, kInFlight - queued);
    socket->write(connection.outgoing.constData() + connection.handed, piece);
    connection.handed += piece;
    if (connection.handed == connection.outgoing.size()) {
        connection.outgoing.clear();
        connection.handed = 0;
    }
}

QString AccountEmulator::routeOf(const Request &request) const
{
    const QByteArray target =
        request.host.isEmpty() ? request.path : '/' + request.host + request.path;
    const QByteArray accounts = QByteArray("/") + kAccountsHost + "/v1/accounts:";
    if (target == accounts + "signInWithPassword")
        return QStringLiteral("signIn");
    if (target == accounts + "sendOobCode")
        return QStringLiteral("sendOobCode");
    if (target == QByteArray("/") + kTokenHost + "/v1/token")
        return QStringLiteral("token");
    if (isStorageRequest(request)) {
        return request.method == "OPTIONS" ? QStringLiteral("OPTIONS ") + request.path
                                           : QString::fromLatin1(request.path);
    }
    const bool service = request.host.isEmpty() || request.host == kAccountHost;
    if (service && request.path == "/v1/account")
        return request.method == "DELETE" ? QStringLiteral("deleteAccount")
                                          : QStringLiteral("account");
    for (const Route &route : routes_) {
        if (route.matches(request))
            return route.name;
    }
    return QString::fromLatin1(service ? request.path : target);
}

AccountEmulator::Answer AccountEmulator::handle(const QString &route, const Request &request)
{
    const bool provider = route == QLatin1String("signIn") ||
                          route == QLatin1String("sendOobCode") || route == QLatin1String("token");
    if (provider && request.rawQuery != QByteArray("key=") + kApiKey)
        return {400, providerError(400, "API_KEY_INVALID"), {}};
    if (route == QLatin1String("signIn"))
        return signIn(request);
    if (route == QLatin1String("sendOobCode"))
        return sendOobCode(request);
    if (route == QLatin1String("token"))
        return token(request);
    if (isStorageRequest(request))
        return request.method == "PUT" ? store(request) : storage(request);
    if (route == QLatin1String("account"))
        return account(request, false);
    if (route == QLatin1String("deleteAccount"))
        return account(request, true);
    for (const Route &added : routes_) {
        if (added.name == route)
            return added.answer(request);
    }
    if (request.host.isEmpty() && request.method == "GET" && objects_.contains(request.path))
        return {200, objects_.value(request.path), {}, "application/octet-stream"};
    if (!request.host.isEmpty() && request.host != kAccountHost)
        return {404, serviceError("NOT_FOUND"), {}};
    // Every other route of the service answers for a signed-in user with what it was asked.
    if (!bearerUser(request))
        return {401, serviceError("UNAUTHENTICATED"), {}};
    return {200,
            json({{"apiVersion", 1},
                  {"method", QString::fromLatin1(request.method)},
                  {"path", QString::fromLatin1(request.path)}}),
            {}};
}

bool AccountEmulator::isStorageRequest(const Request &request) const
{
    return request.host == kStorageHost ||
           (plainStorage_ && request.host.isEmpty() && request.path.startsWith("/storage/"));
}

bool AccountEmulator::originAllowed(const Request &request) const
{
    const QByteArray origin = request.header("origin").value_or(QByteArray());
    if (!allowedOrigin_.endsWith(":*"))
        return !origin.isEmpty() && origin == allowedOrigin_;
    const QByteArray prefix = allowedOrigin_.chopped(1);
    const QByteArray port = origin.sliced(std::min(origin.size(), prefix.size()));
    return origin.startsWith(prefix) && !port.isEmpty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QList<QPair<QByteArray, QByteArray>> AccountEmulator::corsHeaders(const Request &request) const
{
    if (!originAllowed(request))
        return {{"Vary", "Origin"}};
    return {{"Access-Control-Allow-Origin", request.header("origin").value_or(QByteArray())},
            {"Vary", "Origin"}};
}

AccountEmulator::Answer AccountEmulator::storage(const Request &request) const
{
    if (request.method == "OPTIONS") {
        const QByteArray method = request.header("access-control-request-method").value_or("");
        const QByteArray asked = request.header("access-control-request-headers").value_or("");
        const bool headersAllowed = asked.isEmpty() || asked.trimmed().toLower() == "content-type";
        if (preflightRefused_ || !originAllowed(request) ||
            (method != "GET" && method != "PUT") || !headersAllowed)
            return {403, {}, {}, "text/plain"};
        QList<QPair<QByteArray, QByteArray>> headers = corsHeaders(request);
        headers += {{"Access-Control-Allow-Methods", "GET, PUT"},
                    {"Access-Control-Allow-Headers", "content-type"},
                    // Each preflight is asked again, so a refusal a test sets up shows at once.
                    {"Access-Control-Max-Age", "0"}};
        return {204, {}, headers, "text/plain"};
    }
    if (request.method != "GET")
        return {405, "method not allowed", corsHeaders(request), "text/plain"};
    if (!signatureHolds(request))
        return {403, "signature does not match", corsHeaders(request), "text/plain"};
    const auto found = objects_.constFind(request.path);
    if (found == objects_.constEnd())
        return {404, "no such object", corsHeaders(request), "text/plain"};
    return {200, found.value(), corsHeaders(request), "application/octet-stream"};
}

AccountEmulator::Answer AccountEmulator::store(const Request &request)
{
    if (!signatureHolds(request))
        return {403, "signature does not match", corsHeaders(request), "text/plain"};
    objects_.insert(request.path, request.body);
    const QByteArray tag =
        '"' + QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex().left(32) +
        '"';
    QList<QPair<QByteArray, QByteArray>> headers = corsHeaders(request);
    headers += {{"ETag", tag}};
    return {200, {}, headers, "text/plain"};
}

namespace {

AccountEmulator::Answer testAnswer(const QJsonObject &value)
{
    return {200, json(value), {}};
}

AccountEmulator::Answer testRefusal(const char *message)
{
    return {400, json({{"error", message}}), {}};
}

QJsonObject logged(const AccountEmulator::Request &request)
{
    QJsonArray headers;
    for (const auto &[name, value] : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
    QJsonObject entry{{"method", QString::fromLatin1(request.method)},
                      {"host", QString::fromLatin1(request.host)},
                      {"path", QString::fromLatin1(request.path)},
                      {"rawQuery", QString::fromLatin1(request.rawQuery)},
                      {"headers", headers},
                      {"bodyBase64", QString::fromLatin1(request.body.toBase64())}};
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(request.body);
    if (!utf8.hasError())
        entry.insert("body", text);
    return entry;
}

std::optional<AccountEmulator::Fault> faultFrom(const QJsonObject &body)
{
    static const QHash<QString, AccountEmulator::Fault::Kind> kinds = {
        {"answer", AccountEmulator::Fault::Kind::Answer},
        {"close", AccountEmulator::Fault::Kind::Close},
        {"hang", AccountEmulator::Fault::Kind::Hang},
        {"head-then-hang", AccountEmulator::Fault::Kind::HeadThenHang},
        {"answer-until-close", AccountEmulator::Fault::Kind::AnswerUntilClose},
    };
    const QString kind = body.value("kind").toString();
    if (!kinds.contains(kind))
        return std::nullopt;
    AccountEmulator::Fault fault;
    fault.kind = kinds.value(kind);
    fault.status = body.value("status").toInt(500);
    fault.body = body.value("body").toString(QStringLiteral("{}")).toUtf8();
    const QJsonObject headers = body.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        fault.headers.append({it.key().toLatin1(), it.value().toString().toLatin1()});
    return fault;
}

} // namespace

// What a harness in another process uses to drive the emulator, on the plain port only. These
// requests are not logged: the log is the clients' own traffic.
AccountEmulator::Answer AccountEmulator::testRoute(const Request &request)
{
    const QByteArray name = request.path.sliced(QByteArray("/emulator/").size());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const bool post = request.method == "POST";
    if (post && name == "users") {
        const User user{body.value("uid").toString(), body.value("email").toString(),
                        body.value("password").toString(), body.value("version").toInt(1)};
        if (user.uid.isEmpty() || user.email.isEmpty())
            return testRefusal("a user needs a uid and an email");
        addUser(user);
        return testAnswer({{"added", user.uid}});
    }
    if (post && name == "revoke") {
        revokeRefreshTokens(body.value("uid").toString());
        return testAnswer({{"revoked", body.value("uid")}});
    }
    if (post && name == "token-lifetime") {
        // Written as the provider would write it: a number or a text.
        const QJsonValue expiresIn = body.value("expiresIn");
        if (!expiresIn.isDouble() && !expiresIn.isString())
            return testRefusal("expiresIn is a number or a text");
        setTokenLifetime(QJsonDocument(QJsonArray{expiresIn})
                             .toJson(QJsonDocument::Compact)
                             .chopped(1)
                             .sliced(1));
        return testAnswer({{"expiresIn", expiresIn}});
    }
    if (request.method == "GET" && name == "mails")
        return testAnswer({{"mails", QJsonArray::fromStringList(mails_)}});
    if (request.method == "GET" && name == "log") {
        QJsonArray requests;
        for (const Request &entry : std::as_const(log_))
            requests.append(logged(entry));
        return testAnswer({{"requests", requests}});
    }
    if (request.method == "DELETE" && name == "log") {
        clearLog();
        return testAnswer({{"cleared", true}});
    }
    if (post && name == "faults") {
        const std::optional<Fault> fault = faultFrom(body);
        const QString route = body.value("route").toString();
        if (!fault || route.isEmpty())
            return testRefusal("a fault needs a route and a known kind");
        failNext(route, *fault);
        return testAnswer({{"route", route}});
    }
    if (post && name == "objects") {
        // Either the bytes themselves, or a size filled with a repeating pattern: a large
        // object need not cross the harness's connection.
        const QByteArray path = body.value("path").toString().toUtf8();
        QByteArray bytes = QByteArray::fromBase64(body.value("bodyBase64").toString().toLatin1());
        if (body.contains("size")) {
            const qint64 size = body.value("size").toInteger(-1);
            if (size < 0 || size > kMaxStoredBytes)
                return testRefusal("an object size is 0 to 256 MiB");
            const QByteArray pattern = "tessik emulator object ";
            bytes = pattern.repeated(size / pattern.size() + 1).left(size);
        }
        if (!path.startsWith('/'))
            return testRefusal("an object path starts with /");
        serve(path, bytes);
        return testAnswer(
            {{"bytes", bytes.size()},
             {"sha256", QString::fromLatin1(
                            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
    }
    if (post && name == "sign") {
        const QByteArray method = body.value("method").toString().toLatin1();
        const QByteArray path = body.value("path").toString().toUtf8();
        const qint64 lifetime = body.value("lifetimeSeconds").toInteger(900);
        if ((method != "GET" && method != "PUT") || !path.startsWith('/'))
            return testRefusal("signing takes GET or PUT and a path");
        return testAnswer(
            {{"url", signedUrl(method, path, std::chrono::seconds(lifetime)).toString()}});
    }
    if (post && name == "cors") {
        if (body.contains("allowedOrigin"))
            setAllowedOrigin(body.value("allowedOrigin").toString().toLatin1());
        if (body.contains("refusePreflight"))
            setPreflightRefused(body.value("refusePreflight").toBool());
        return testAnswer({{"allowedOrigin", QString::fromLatin1(allowedOrigin_)},
                           {"refusePreflight", preflightRefused_}});
    }
    return {404, json({{"error", "no such test route"}}), {}};
}

AccountEmulator::Answer AccountEmulator::signIn(const Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    for (const User &user : users_) {
        if (user.email == body.value("email").toString() &&
            user.password == body.value("password").toString())
            return {200, json(grant(user, true)), {}};
    }
    return {400, providerError(400, "INVALID_LOGIN_CREDENTIALS"), {}};
}

AccountEmulator::Answer AccountEmulator::sendOobCode(const Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString email = body.value("email").toString();
    for (const User &user : users_) {
        if (user.email == email && body.value("requestType") == QLatin1String("PASSWORD_RESET")) {
            mails_.append(email);
            return {200, json({{"email", email}}), {}};
        }
    }
    return {400, providerError(400, "EMAIL_NOT_FOUND"), {}};
}

AccountEmulator::Answer AccountEmulator::token(const Request &request)
{
    const QUrlQuery form(QString::fromLatin1(request.body));
    const QString refreshToken = form.queryItemValue("refresh_token", QUrl::FullyDecoded);
    if (request.header("content-type") != "application/x-www-form-urlencoded" ||
        form.queryItemValue("grant_type") != QLatin1String("refresh_token") ||
        !refreshTokens_.contains(refreshToken))
        return {400, providerError(400, "INVALID_REFRESH_TOKEN"), {}};
    const QString uid = refreshTokens_.value(refreshToken);
    for (const User &user : users_) {
        if (user.uid == uid)
            return {200, json(grant(user, false)), {}};
    }
    return {400, providerError(400, "USER_NOT_FOUND"), {}};
}

AccountEmulator::Answer AccountEmulator::account(const Request &request, bool deleting)
{
    const std::optional<User> user = bearerUser(request);
    if (!user)
        return {401, serviceError("UNAUTHENTICATED"), {}};
    if (deleting) {
        users_.removeIf([&user](const User &known) { return known.uid == user->uid; });
        revokeRefreshTokens(user->uid);
        return {200, json({{"apiVersion", 1}, {"deleted", true}}), {}};
    }
    const QJsonObject account{{"uid", user->uid},
                              {"version", user->version},
                              {"entitlements", QJsonObject{{"cloudAi", user->cloudAi}}}};
    return {200, json({{"apiVersion", 1}, {"account", account}}), {}};
}

QJsonObject AccountEmulator::grant(const User &user, bool providerSpelling)
{
    const QString idToken = QStringLiteral("id-%1").arg(++lastToken_);
    const QString refreshToken = QStringLiteral("refresh-%1").arg(lastToken_);
    idTokens_.insert(idToken, user.uid);
    refreshTokens_.insert(refreshToken, user.uid);
    lastRefreshToken_ = refreshToken;
    const QByteArray lifetime = nextExpiresIn_.value_or(expiresIn_);
    nextExpiresIn_.reset();
    const QJsonValue expiresIn = QJsonDocument::fromJson("[" + lifetime + "]").array().at(0);
    // Sign-in answers use the accounts endpoint's spelling, token answers the token endpoint's.
    if (providerSpelling)
        return {{"localId", user.uid},
                {"email", user.email},
                {"idToken", idToken},
                {"refreshToken", refreshToken},
                {"expiresIn", expiresIn}};
    return {{"user_id", user.uid},
            {"id_token", idToken},
            {"refresh_token", refreshToken},
            {"expires_in", expiresIn}};
}

std::optional<QString> AccountEmulator::userOf(const Request &request) const
{
    const std::optional<User> user = bearerUser(request);
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

std::optional<AccountEmulator::User> AccountEmulator::bearerUser(const Request &request) const
{
    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const QString uid = idTokens_.value(QString::fromLatin1(authorization.sliced(7)));
    for (const User &user : users_) {
        if (!uid.isEmpty() && user.uid == uid)
            return user;
    }
    return std::nullopt;
}

} // namespace testsupport
