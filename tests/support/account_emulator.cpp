#include "account_emulator.h"

#include "server/http_request_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>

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
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    default:
        return "Status";
    }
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

AccountEmulator::AccountEmulator(QObject *parent)
    : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &AccountEmulator::accept);
}

AccountEmulator::~AccountEmulator()
{
    // The sockets would announce their disconnection to a half-destroyed emulator.
    for (QTcpSocket *socket : buffers_.keys()) {
        socket->disconnect(this);
        delete socket;
    }
}

void AccountEmulator::start(quint16 port)
{
    if (!server_.listen(QHostAddress::LocalHost, port))
        qFatal("The account emulator could not listen");
    port_ = server_.serverPort();
}

void AccountEmulator::stop()
{
    server_.close();
    for (QTcpSocket *socket : buffers_.keys())
        socket->abort();
}

QString AccountEmulator::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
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

void AccountEmulator::failNext(const QString &route, Fault fault)
{
    faults_[route].append(std::move(fault));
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
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void AccountEmulator::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    const auto parsed = app::HttpRequestParser::parse(buffer);
    if (parsed.status == app::HttpRequestParser::Status::Incomplete)
        return;
    if (parsed.status == app::HttpRequestParser::Status::Invalid) {
        socket->abort();
        return;
    }
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n") + 4;
    Request request{parsed.request.method, parsed.request.path(), parsed.request.query(),
                    parsed.request.headers, buffer.sliced(headEnd, parsed.consumed - headEnd)};
    buffer.remove(0, parsed.consumed);
    log_.append(request);
    respond(socket, request);
}

void AccountEmulator::respond(QTcpSocket *socket, const Request &request)
{
    const QString route = routeOf(request);
    Answer answer;
    QList<Fault> &faults = faults_[route];
    if (!faults.isEmpty()) {
        const Fault fault = faults.takeFirst();
        switch (fault.kind) {
        case Fault::Kind::Close:
            socket->abort();
            return;
        case Fault::Kind::Hang:
            return;
        case Fault::Kind::HeadThenHang:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Length: 100\r\n\r\n{");
            return;
        case Fault::Kind::Answer:
            answer = {fault.status, fault.body, fault.headers};
            break;
        }
    } else {
        answer = handle(route, request);
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      reason(answer.status) + "\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n" + answer.body);
}

QString AccountEmulator::routeOf(const Request &request)
{
    const QByteArray accounts = QByteArray("/") + kAccountsHost + "/v1/accounts:";
    if (request.path == accounts + "signInWithPassword")
        return QStringLiteral("signIn");
    if (request.path == accounts + "sendOobCode")
        return QStringLiteral("sendOobCode");
    if (request.path == QByteArray("/") + kTokenHost + "/v1/token")
        return QStringLiteral("token");
    if (request.path == "/v1/account")
        return request.method == "DELETE" ? QStringLiteral("deleteAccount")
                                          : QStringLiteral("account");
    return QString::fromLatin1(request.path);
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
    if (route == QLatin1String("account"))
        return account(request, false);
    if (route == QLatin1String("deleteAccount"))
        return account(request, true);
    if (request.method == "GET" && files_.contains(request.path))
        return {200, files_.value(request.path), {}};
    // Every other route of the service answers for a signed-in user with what it was asked.
    if (!bearerUser(request))
        return {401, serviceError("UNAUTHENTICATED"), {}};
    return {200,
            json({{"apiVersion", 1},
                  {"method", QString::fromLatin1(request.method)},
                  {"path", QString::fromLatin1(request.path)}}),
            {}};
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
                              {"entitlements", QJsonObject{{"cloudAi", false}}}};
    return {200, json({{"apiVersion", 1}, {"account", account}}), {}};
}

QJsonObject AccountEmulator::grant(const User &user, bool providerSpelling)
{
    const QString idToken = QStringLiteral("id-%1").arg(++lastToken_);
    const QString refreshToken = QStringLiteral("refresh-%1").arg(lastToken_);
    idTokens_.insert(idToken, user.uid);
    refreshTokens_.insert(refreshToken, user.uid);
    const QJsonValue expiresIn = QJsonDocument::fromJson("[" + expiresIn_ + "]").array().at(0);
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
