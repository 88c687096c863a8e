#pragma once

#include "core/completer.h"
#include "core/scheduler.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::account {

// One JSON exchange with the identity provider or the account service.
struct ExchangeRequest
{
    QUrl uri;
    QByteArray method = "POST";
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sent unchanged under the content type that `headers` name.
    std::optional<QByteArray> body;
    // Largest accepted answer body.
    qint64 maxBytes = 65'536;
    // Longest wait for the answer's status and headers.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);

    ExchangeRequest &withMethod(QByteArray name);
    // Sets an encoded JSON body and its content type.
    ExchangeRequest &withJson(QByteArray json);
    ExchangeRequest &withBearer(const QString &idToken);
};

// How a streamed answer ended.
enum class StreamEnd {
    Finished,
    // The reader stopped it.
    Stopped,
    Aborted,
    TimedOut,
    // The connection failed or broke off.
    Lost,
};

// Reads a streamed answer as it arrives.
struct StreamReader
{
    // Called once with the answer's status and content type: the longest wait between two
    // pieces of the body, or none to stop before reading it.
    std::function<std::optional<std::chrono::milliseconds>(int status, QByteArray contentType)>
        head;
    // Each piece of the body as it arrives; false stops reading.
    std::function<bool(QByteArray piece)> piece;
};

// Every account request goes through here: abortable, bounded in time and size, never
// redirected, without cookies or caches, and ending either with the answer's JSON object or
// with one AccountFailure. Nothing of a request or an answer is logged.
class AccountExchange
{
public:
    // Whether an operation of `generation` may still go on.
    using Currency = std::function<bool(quint64 generation)>;

    AccountExchange(std::shared_ptr<Scheduler> scheduler, Currency current,
                    std::chrono::milliseconds gapTimeout = std::chrono::seconds(30));
    ~AccountExchange();
    AccountExchange(const AccountExchange &) = delete;
    AccountExchange &operator=(const AccountExchange &) = delete;

    QCoro::Task<QJsonObject> request(ExchangeRequest request, quint64 generation);
    // Aborts every request in flight; each ends with cancelled.
    void abortAll();

    // Keeps `trigger` among the requests in flight, completed by abortAll(), until forgotten.
    quint64 track(Completer<bool> trigger);
    void forget(quint64 handle);
    // One request whose answer `reader` takes piece by piece, under the same rules as every
    // exchange (no redirects, cookies or caches); `request.timeout` bounds the wait for the
    // head. Completing `trigger` aborts it.
    QCoro::Task<StreamEnd> stream(ExchangeRequest request, Completer<bool> trigger,
                                  StreamReader reader);
    int pendingCount() const { return static_cast<int>(triggers_.size()); }

private:
    struct Answer;
    QCoro::Task<QJsonObject> exchange(ExchangeRequest request, quint64 generation,
                                      Completer<bool> trigger, std::shared_ptr<bool> alive);
    std::shared_ptr<Answer> send(const ExchangeRequest &request, const Completer<bool> &trigger);

    std::shared_ptr<Scheduler> scheduler_;
    Currency current_;
    std::chrono::milliseconds gapTimeout_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::map<quint64, Completer<bool>> triggers_;
    quint64 lastTrigger_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace app::account
