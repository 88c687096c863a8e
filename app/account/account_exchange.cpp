#include "account/account_exchange.h"

#include "account/account_failure.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

namespace app::account {

namespace {

enum class End { Finished, Aborted, TimedOut, TooLarge, Lost };

QNetworkRequest networkRequest(const ExchangeRequest &request)
{
    QNetworkRequest built(request.uri);
    built.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
    built.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    built.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Asking for the body as sent keeps the size bound a bound on what arrives.
    built.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : request.headers)
        built.setRawHeader(name, value);
    return built;
}

// One request on the wire and how it ended. The first reason to end wins and aborts the reply;
// the reply's own end comes after it through finished().
template<typename R> struct Wire
{
    using Reason = R;

    void stop(Reason reason)
    {
        if (end)
            return;
        end = reason;
        if (reply)
            reply->abort();
    }

    QPointer<QNetworkReply> reply;
    std::optional<Reason> end;
    bool headArrived = false;
    Scheduler::TimerId timer = 0;
    Completer<bool> done;
};

// Sends the request as built by networkRequest() and gives the wire it went out on.
template<typename W>
std::shared_ptr<W> opened(QNetworkAccessManager &network, const ExchangeRequest &request)
{
    auto wire = std::make_shared<W>();
    const QNetworkRequest built = networkRequest(request);
    wire->reply = request.body ? network.sendCustomRequest(built, request.method, *request.body)
                               : network.sendCustomRequest(built, request.method);
    return wire;
}

// Gives the wire `delay` at the most for its next sign of life, in place of the wait before.
template<typename W>
void arm(const std::shared_ptr<W> &wire, Scheduler &scheduler, std::chrono::milliseconds delay,
         typename W::Reason timedOut)
{
    scheduler.cancel(wire->timer);
    wire->timer = scheduler.start(delay, [wire, timedOut] { wire->stop(timedOut); });
}

// The failure an error answer stands for. Codes come from the account service's error objects,
// messages from the identity provider's; both only select one of the constant failures.
AccountFailure refusal(int status, const QJsonObject &error)
{
    const QString code = error.value(QLatin1String("code")).toString();
    const QString message = error.value(QLatin1String("message")).toString();
    if (code == QLatin1String("QUOTA_EXCEEDED"))
        return failures::quotaExceeded();
    if (code == QLatin1String("NOT_FOUND"))
        return failures::notFound();
    if (code == QLatin1String("CURSOR_EXPIRED"))
        return failures::cursorExpired();
    if (code == QLatin1String("CONFLICT"))
        return failures::conflict();
    if (code == QLatin1String("INVALID_REQUEST"))
        return failures::invalidRequest();
    static const QStringList refusedCredentials{QStringLiteral("INVALID_LOGIN_CREDENTIALS"),
                                                QStringLiteral("INVALID_PASSWORD"),
                                                QStringLiteral("EMAIL_NOT_FOUND"),
                                                QStringLiteral("INVALID_REFRESH_TOKEN"),
                                                QStringLiteral("TOKEN_EXPIRED"),
                                                QStringLiteral("USER_DISABLED"),
                                                QStringLiteral("USER_NOT_FOUND")};
    if (status == 401 || refusedCredentials.contains(message))
        return failures::signInAgain();
    if (message == QLatin1String("EMAIL_EXISTS"))
        return failures::emailExists();
    if (message == QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER") || status == 429)
        return failures::limited();
    if (status < 500)
        return failures::requestRefused();
    return failures::serviceUnavailable();
}

// Whether the reply carries an answer: a status, and no failure of the connection. Content and
// server errors, and the invalid operation that stands for a 400, are an answer's status, which
// its reader judges; the others mean the answer broke off.
bool answeredWithStatus(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    const bool statusError =
        error == QNetworkReply::ProtocolInvalidOperationError ||
        (error >= QNetworkReply::ContentAccessDenied &&
         error <= QNetworkReply::UnknownContentError) ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
           (error == QNetworkReply::NoError || statusError);
}

// The web client can end a body cut short by a closed connection without an error: fewer bytes
// than the answer declared is a lost connection, never a whole answer.
bool declaredLengthReceived(const QNetworkReply &reply, qint64 received)
{
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    return !declared.isValid() || declared.toLongLong() == received;
}

QJsonObject decodedObject(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder(body);
    if (decoder.hasError())
        throw failures::invalidResponse();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw failures::invalidResponse();
    return document.object();
}

} // namespace

ExchangeRequest &ExchangeRequest::withMethod(QByteArray name)
{
    method = std::move(name);
    return *this;
}

ExchangeRequest &ExchangeRequest::withJson(QByteArray json)
{
    headers.emplaceBack("Content-Type", "application/json; charset=utf-8");
    body = std::move(json);
    return *this;
}

ExchangeRequest &ExchangeRequest::withBearer(const QString &idToken)
{
    headers.emplaceBack("Authorization", "Bearer " + idToken.toUtf8());
    return *this;
}

struct AccountExchange::Answer : Wire<End>
{
    int status = 0;
    QByteArray body;
};

AccountExchange::AccountExchange(std::shared_ptr<Scheduler> scheduler, Currency current,
                                 std::chrono::milliseconds gapTimeout)
    : scheduler_(std::move(scheduler))
    , current_(std::move(current))
    , gapTimeout_(gapTimeout)
    , network_(std::make_unique<QNetworkAccessManager>())
    , alive_(std::make_shared<bool>(true))
{
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AccountExchange::~AccountExchange()
{
    *alive_ = false;
    abortAll();
}

void AccountExchange::abortAll()
{
    auto triggers = std::exchange(triggers_, {});
    for (auto &[id, trigger] : triggers)
        trigger.complete(true);
}

QCoro::Task<QJsonObject> AccountExchange::request(ExchangeRequest request, quint64 generation)
{
    if (!current_(generation))
        throw failures::cancelled();
    const Completer<bool> trigger;
    const quint64 id = ++lastTrigger_;
    triggers_.emplace(id, trigger);
    const std::shared_ptr<bool> alive = alive_;
    auto forget = [this, id, trigger, alive] {
        if (*alive)
            triggers_.erase(id);
        trigger.complete(true);
    };
    try {
        QJsonObject answer = co_await exchange(std::move(request), generation, trigger, alive);
        forget();
        co_return answer;
    } catch (...) {
        forget();
        throw;
    }
}

QCoro::Task<QJsonObject> AccountExchange::exchange(ExchangeRequest request, quint64 generation,
                                                   Completer<bool> trigger,
                                                   std::shared_ptr<bool> alive)
{
    const std::shared_ptr<Answer> answer = send(request, trigger);
    co_await answer->done;
    // A lost answer means "offline" only to an operation that is still current.
    auto lost = [&] {
        return *alive && current_(generation) ? failures::noConnection() : failures::cancelled();
    };
    switch (*answer->end) {
    case End::Aborted:
        throw failures::cancelled();
    case End::TooLarge:
        throw failures::invalidResponse();
    case End::TimedOut:
    case End::Lost:
        throw lost();
    case End::Finished:
        break;
    }
    if (answer->status == 0)
        throw lost();
    if (!*alive || !current_(generation))
        throw failures::cancelled();
    const QJsonObject object = decodedObject(answer->body);
    if (answer->status >= 200 && answer->status <= 299)
        co_return object;
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined() && !error.isObject())
        throw lost();
    throw refusal(answer->status, error.toObject());
}

std::shared_ptr<AccountExchange::Answer> AccountExchange::send(const ExchangeRequest &request,
                                                               const Completer<bool> &trigger)
{
    const std::shared_ptr<Answer> answer = opened<Answer>(*network_, request);
    QNetworkReply *reply = answer->reply;
    const std::shared_ptr<Scheduler> scheduler = scheduler_;
    auto rearm = [answer, scheduler](std::chrono::milliseconds delay) {
        arm(answer, *scheduler, delay, End::TimedOut);
    };
    const qint64 maxBytes = request.maxBytes;
    const std::chrono::milliseconds gap = gapTimeout_;
    auto take = [answer, maxBytes] {
        if (answer->end || !answer->reply)
            return false;
        answer->body += answer->reply->readAll();
        if (answer->body.size() <= maxBytes)
            return true;
        answer->stop(End::TooLarge);
        return false;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [answer, rearm, gap] {
        if (!std::exchange(answer->headArrived, true))
            rearm(gap);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [take, rearm, gap] {
        if (take())
            rearm(gap);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [answer, scheduler, take, reply] {
        take();
        scheduler->cancel(answer->timer);
        answer->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A connection dropped mid-answer is no connection, not an invalid answer.
        const bool whole =
            answeredWithStatus(*reply) && declaredLengthReceived(*reply, answer->body.size());
        if (!answer->end)
            answer->end = whole ? End::Finished : End::Lost;
        reply->deleteLater();
        answer->done.complete(true);
    });
    trigger.onSettled([answer] { answer->stop(End::Aborted); });
    rearm(request.timeout);
    return answer;
}

quint64 AccountExchange::track(Completer<bool> trigger)
{
    const quint64 handle = ++lastTrigger_;
    triggers_.emplace(handle, std::move(trigger));
    return handle;
}

void AccountExchange::forget(quint64 handle)
{
    triggers_.erase(handle);
}

QCoro::Task<StreamEnd> AccountExchange::stream(ExchangeRequest request, Completer<bool> trigger,
                                               StreamReader reader)
{
    struct Flow : Wire<StreamEnd>
    {
        qint64 received = 0;
        std::chrono::milliseconds gap{0};
    };
    const std::shared_ptr<Flow> flow = opened<Flow>(*network_, request);
    QNetworkReply *reply = flow->reply;
    const std::shared_ptr<Scheduler> scheduler = scheduler_;
    auto rearm = [flow, scheduler](std::chrono::milliseconds delay) {
        arm(flow, *scheduler, delay, StreamEnd::TimedOut);
    };
    auto head = [flow, reader, reply, rearm] {
        if (flow->end || std::exchange(flow->headArrived, true))
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const std::optional<std::chrono::milliseconds> gap =
            reader.head(status, reply->rawHeader("Content-Type"));
        if (!gap) {
            flow->stop(StreamEnd::Stopped);
            return;
        }
        flow->gap = *gap;
        rearm(*gap);
    };
    auto take = [flow, reader, reply, head] {
        head();
        if (flow->end)
            return false;
        const QByteArray piece = reply->readAll();
        flow->received += piece.size();
        if (piece.isEmpty() || reader.piece(piece))
            return true;
        flow->stop(StreamEnd::Stopped);
        return false;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, head);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [flow, take, rearm] {
        if (take())
            rearm(flow->gap);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [flow, scheduler, take, reply] {
        const bool answered = answeredWithStatus(*reply);
        if (answered)
            take();
        scheduler->cancel(flow->timer);
        if (!flow->end)
            flow->end = answered && declaredLengthReceived(*reply, flow->received)
                            ? StreamEnd::Finished
                            : StreamEnd::Lost;
        reply->deleteLater();
        flow->done.complete(true);
    });
    trigger.onSettled([flow] { flow->stop(StreamEnd::Aborted); });
    rearm(request.timeout);
    co_await flow->done;
    co_return *flow->end;
}

} // namespace app::account
