#pragma once

#include "core/completer.h"
#include "core/scheduler.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app {

class ReaderTransport;

// The code library's end of the reader protocol: numbers and sends commands through the page
// host, matches replies to their callers, times commands out, tracks the runtime's readiness,
// owns the open session's id and passes on that session's events in order.
class ReaderBridge : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kShortTimeout = std::chrono::seconds(30);
    static constexpr auto kLongTimeout = std::chrono::seconds(1800);
    static constexpr auto kReadyTimeout = std::chrono::seconds(30);

    // Takes ownership of the transport. Without a scheduler the real clock is used.
    explicit ReaderBridge(ReaderTransport *transport, std::shared_ptr<Scheduler> scheduler = {},
                          QObject *parent = nullptr);
    ~ReaderBridge() override;

    QCoro::Task<QJsonValue> command(QString type, QJsonObject args = {});
    // A command whose reply must be an object; any other reply fails it ("invalid.reply").
    QCoro::Task<QJsonObject> objectCommand(QString type, QJsonObject args = {});
    // A wait for readiness that fails after 30 s; each call starts its own limit.
    QCoro::Task<> ready();
    QCoro::Task<QJsonObject> open(QJsonObject book);
    QCoro::Task<> close();
    QCoro::Task<QJsonObject> state();
    QCoro::Task<QJsonObject> debugSnapshot();
    QCoro::Task<> dispose();

    const std::optional<QString> &sessionId() const { return sessionId_; }
    qint64 requestCount() const { return requestCount_; }
    qint64 lastSequence() const { return lastSequence_; }
    bool listsAnswered() const { return listsAnswered_; }
    bool isDisposed() const { return disposed_; }
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    Scheduler &scheduler() const { return *scheduler_; }
    // The page host; the application's view shows its web view.
    ReaderTransport &transport() const { return *transport_; }
    std::shared_ptr<Scheduler> sharedScheduler() const { return scheduler_; }

    static const QString &debugSnapshotExpression();

signals:
    // One reader event of the open session, the whole envelope.
    void event(const QJsonObject &envelope);

private:
    struct Pending
    {
        Completer<QJsonValue> completer;
        std::optional<QString> session;
        Scheduler::TimerId timer;
    };

    void receive(const QJsonValue &item);
    void receiveReply(const QJsonObject &reply);
    void receiveEvent(const QJsonObject &envelope);
    void expire(const QString &requestId, const QString &type);
    // Fails every command still waiting for its reply with "Reader host is closed".
    void failPending();
    std::chrono::milliseconds timeoutFor(const QString &type) const;
    QString nextSessionId();
    QCoro::Task<> sendEnvelope(QJsonObject envelope, Completer<QJsonValue> reply,
                               Completer<bool> sent);

    ReaderTransport *transport_;
    std::shared_ptr<Scheduler> scheduler_;
    Completer<bool> readiness_;
    QHash<QString, Pending> pending_;
    QMetaObject::Connection subscription_;
    qint64 requestCount_ = 0;
    qint64 sessionCount_ = 0;
    qint64 lastSequence_ = -1;
    bool disposing_ = false;
    bool disposed_ = false;
    bool eventsClosed_ = false;
    bool listsAnswered_ = false;
    std::optional<QString> sessionId_;
};

} // namespace app
