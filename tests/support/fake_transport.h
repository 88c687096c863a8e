#pragma once

#include "core/reader_transport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

// What the fake page answers to one command; `hold` leaves the command unanswered.
struct FakeReply
{
    bool ok = true;
    QJsonValue result;
    QString code;
    QString message;
    bool hold = false;

    static FakeReply value(QJsonValue result) { return {true, std::move(result), {}, {}, false}; }
    static FakeReply error(QString code, QString message)
    {
        return {false, {}, std::move(code), std::move(message), false};
    }
    static FakeReply held() { return {true, {}, {}, {}, true}; }
};

// A page host that speaks the reader protocol from a script: each command type may have a
// responder whose reply is posted on a later turn of the event loop, like the real page's.
// Commands without a responder stay unanswered until the test answers them.
class FakeTransport final : public app::ReaderTransport
{
    Q_OBJECT

public:
    using Responder = std::function<FakeReply(const QJsonObject &command)>;

    QCoro::Task<> send(QJsonObject message) override;
    QCoro::Task<QJsonValue> evaluate(QString expression) override;
    QCoro::Task<QByteArray> fetch(QUrl address) override;
    QWidget *view() override { return pageView ? pageView() : nullptr; }
    void setInteractive(bool) override {}
    QCoro::Task<> dispose() override;
    // At once, unless the test holds the page's start until it calls pageRuns().
    void whenPageRuns(std::function<void()> running) override;
    void pageRuns();

    void on(const QString &type, Responder responder) { responders_.insert(type, responder); }
    void respond(const QString &type, QJsonValue result);
    void respondError(const QString &type, const QString &code, const QString &message);
    void hold(const QString &type) { responders_.remove(type); }

    // Answers a sent envelope now (synchronously).
    void reply(const QJsonObject &envelope, const FakeReply &reply);
    void replyTo(const QString &type, const QJsonValue &result);
    void failTo(const QString &type, const QString &code, const QString &message);
    // Emits an event of the bridge's current session; the sequence counts up from 1.
    void event(const QString &name, const QJsonValue &value, const QJsonValue &sessionId);
    void post(const QJsonValue &item) { emit message(item); }
    void ready();

    QList<QJsonObject> sent;
    QStringList log;
    bool failSend = false;
    QJsonValue evaluateResult;
    // What fetch() answers, by address; any other address fails.
    QHash<QString, QByteArray> resources;
    QString lastExpression;
    bool disposed = false;
    bool holdPageRun = false;
    // What the workspace shows as the page view; none unless a test gives one. The core's tests
    // build no widgets, so the view comes from the test that has one.
    std::function<QWidget *()> pageView;

    QStringList types() const;
    QList<QJsonObject> commands(const QString &type) const;
    std::optional<QJsonObject> last(const QString &type) const;
    int count(const QString &type) const { return static_cast<int>(commands(type).size()); }
    // Envelopes sent but not yet answered, oldest first.
    QList<QJsonObject> unanswered(const QString &type) const;

private:
    std::vector<std::function<void()>> pageRunWaiters_;
    QHash<QString, Responder> responders_;
    QStringList answered_;
    qint64 sequence_ = 0;
};

QJsonObject commandOf(const QJsonObject &envelope);
// The arguments a command was sent with (its map without "type"); empty when none was sent.
QJsonObject argsOf(const std::optional<QJsonObject> &envelope);

} // namespace testsupport
