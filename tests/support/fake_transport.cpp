/*
 * Plays the reader page for tests without a web view. send() records each envelope and, if a
 * responder is set for its command type, queues that answer; otherwise the test answers later with
 * replyTo() or failTo(). Both ways end in reply(), which marks the request as answered and emits
 * the message a page would send. What is still waiting is worked out from the sent envelopes and
 * the answered ids, while `log` keeps sends and the disposal in one order.
 */
#include "fake_transport.h"
#include <utility>

#include <QMetaObject>
#include <QPointer>

#include <stdexcept>

namespace testsupport {

QJsonObject commandOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("command")).toObject();
}

// Without an envelope the result is an empty object, so the result of last() can be passed
// straight in. The type is removed to leave just the arguments.
QJsonObject argsOf(const std::optional<QJsonObject> &envelope)
{
    QJsonObject command = envelope ? commandOf(*envelope) : QJsonObject();
    command.remove(QStringLiteral("type"));
    return command;
}

QCoro::Task<> FakeTransport::send(QJsonObject message)
{
    // Thrown before anything is recorded, so a failed send leaves no trace in `sent` or `log`.
    if (failSend)
        throw std::runtime_error("page unavailable");
    sent.push_back(message);
    const QString type = commandOf(message).value(QStringLiteral("type")).toString();
    log.push_back(QStringLiteral("send ") + type);
    if (const auto it = responders_.constFind(type); it != responders_.constEnd()) {
        // The responder runs during the send, but its answer is queued. A held answer is dropped
        // and the command stays open for replyTo() or failTo().
        const FakeReply answer = (*it)(commandOf(message));
        if (!answer.hold) {
            QPointer<FakeTransport> self(this);
            // Queued so that the sender can finish sending and start waiting before the reply
            // comes; this needs a running event loop. The envelope and answer are copied because
            // the call outlives this coroutine.
            QMetaObject::invokeMethod(
                this,
                [self, message, answer] {
                    if (self)
                        self->reply(message, answer);
                },
                Qt::QueuedConnection);
        }
    }
    co_return;
}

QCoro::Task<QJsonValue> FakeTransport::evaluate(QString expression)
{
    lastExpression = expression;
    co_return evaluateResult;
}

QCoro::Task<QByteArray> FakeTransport::fetch(QUrl address)
{
    // Looked up by the full text of the address, so a different query or fragment is a different
    // resource.
    const auto it = resources.constFind(address.toString());
    if (it == resources.constEnd())
        throw std::runtime_error("no such resource");
    co_return *it;
}

QCoro::Task<> FakeTransport::dispose()
{
    log.push_back(QStringLiteral("dispose"));
    disposed = true;
    co_return;
}

// Runs the callback at once unless the page is being held; then it waits for pageRuns().
void FakeTransport::whenPageRuns(std::function<void()> running)
{
    if (holdPageRun)
        pageRunWaiters_.push_back(std::move(running));
    else
        running();
}

void FakeTransport::pageRuns()
{
    // The flag is cleared and the list emptied before the callbacks run. One that calls
    // whenPageRuns() again then runs directly instead of changing the list being walked.
    holdPageRun = false;
    for (const std::function<void()> &running : std::exchange(pageRunWaiters_, {}))
        running();
}

void FakeTransport::respond(const QString &type, QJsonValue result)
{
    on(type, [result](const QJsonObject &) { return FakeReply::value(result); });
}

void FakeTransport::respondError(const QString &type, const QString &code, const QString &text)
{
    on(type, [code, text](const QJsonObject &) { return FakeReply::error(code, text); });
}

void FakeTransport::reply(const QJsonObject &envelope, const FakeReply &answer)
{
    const QString requestId = envelope.value(QStringLiteral("requestId")).toString();
    // Marked before the signal, since directly connected slots run inside the emit and may already
    // ask for unanswered().
    answered_.push_back(requestId);
    // The request and session ids are copied from the envelope so that the receiver can pair the
    // reply with its command.
    QJsonObject item{{QStringLiteral("channel"), QStringLiteral("tessik-reader")},
                     {QStringLiteral("version"), 1},
                     {QStringLiteral("kind"), QStringLiteral("reply")},
                     {QStringLiteral("requestId"), requestId},
                     {QStringLiteral("sessionId"), envelope.value(QStringLiteral("sessionId"))},
                     {QStringLiteral("ok"), answer.ok}};
    if (answer.ok)
        item.insert(QStringLiteral("result"), answer.result);
    else
        item.insert(QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), answer.code},
                                {QStringLiteral("message"), answer.message}});
    emit message(item);
}

void FakeTransport::replyTo(const QString &type, const QJsonValue &result)
{
    // Answers the oldest waiting command of the type; call again for the next. With none waiting
    // it throws, so a test notices a command that was not sent.
    const QList<QJsonObject> waiting = unanswered(type);
    if (waiting.isEmpty())
        throw std::logic_error(("no unanswered command " + type).toStdString());
    reply(waiting.first(), FakeReply::value(result));
}

void FakeTransport::failTo(const QString &type, const QString &code, const QString &text)
{
    const QList<QJsonObject> waiting = unanswered(type);
    if (waiting.isEmpty())
        throw std::logic_error(("no unanswered command " + type).toStdString());
    reply(waiting.first(), FakeReply::error(code, text));
}

// The sequence rises by one per event, whatever its session; replies do not use it.
void FakeTransport::event(const QString &name, const QJsonValue &value, const QJsonValue &sessionId)
{
    emit message(QJsonObject{{QStringLiteral("channel"), QStringLiteral("tessik-reader")},
                             {QStringLiteral("version"), 1},
                             {QStringLiteral("kind"), QStringLiteral("event")},
                             {QStringLiteral("event"), name},
                             {QStringLiteral("value"), value},
                             {QStringLiteral("sessionId"), sessionId},
                             {QStringLiteral("sequence"), ++sequence_}});
}

void FakeTransport::ready()
{
    // Sent with a null session id.
    event(QStringLiteral("runtime.ready"), QJsonValue(), QJsonValue());
}

QStringList FakeTransport::types() const
{
    QStringList names;
    for (const QJsonObject &envelope : sent)
        names.push_back(commandOf(envelope).value(QStringLiteral("type")).toString());
    return names;
}

QList<QJsonObject> FakeTransport::commands(const QString &type) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &envelope : sent)
        if (commandOf(envelope).value(QStringLiteral("type")).toString() == type)
            found.push_back(envelope);
    return found;
}

std::optional<QJsonObject> FakeTransport::last(const QString &type) const
{
    const QList<QJsonObject> found = commands(type);
    if (found.isEmpty())
        return std::nullopt;
    return found.last();
}

// Compared by request id. A command whose automatic answer is still queued counts as unanswered
// until the event loop delivers it.
QList<QJsonObject> FakeTransport::unanswered(const QString &type) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &envelope : commands(type))
        if (!answered_.contains(envelope.value(QStringLiteral("requestId")).toString()))
            found.push_back(envelope);
    return found;
}

} // namespace testsupport
