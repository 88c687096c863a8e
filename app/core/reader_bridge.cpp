#include "core/reader_bridge.h"

#include "core/json_values.h"
#include "core/reader_bridge_exception.h"
#include "core/reader_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace app {

namespace {

const QString kHostPrefix = QStringLiteral("tessik");
const QString kChannel = QStringLiteral("tessik-reader");

// Commands that wait on the user (a file panel, a confirmation, the network) or go through a
// whole book get the long limit.
const QSet<QString> &longCommands()
{
    static const QSet<QString> names{QStringLiteral("app.cloud"),
                                     QStringLiteral("app.sync"),
                                     QStringLiteral("import.pick"),
                                     QStringLiteral("study.contents.open"),
                                     QStringLiteral("import.confirmReplacement"),
                                     QStringLiteral("app.folders.pick"),
                                     QStringLiteral("app.folders.refresh"),
                                     QStringLiteral("app.backup.export"),
                                     QStringLiteral("app.backup.import"),
                                     QStringLiteral("app.pack.pick"),
                                     QStringLiteral("app.files.recover"),
                                     QStringLiteral("app.font.pick"),
                                     QStringLiteral("app.font.folder"),
                                     QStringLiteral("app.font.import"),
                                     QStringLiteral("preferences.set"),
                                     // A whole book's search, which tells what it found as it
                                     // goes: a PDF of thousands of pages takes minutes.
                                     QStringLiteral("search.query"),
                                     QStringLiteral("app.highlights.export"),
                                     QStringLiteral("selection.translate"),
                                     QStringLiteral("selection.webSearch"),
                                     QStringLiteral("ui.external.open")};
    return names;
}

bool isListCommand(const QString &type)
{
    return type == QLatin1String("app.notes") || type == QLatin1String("app.words");
}

std::exception_ptr disposedFailure()
{
    return std::make_exception_ptr(
        ReaderBridgeException(QStringLiteral("disposed"), QStringLiteral("Reader host is closed")));
}

// The session id a message names: a text, none for null or absent, and no match for anything else.
struct NamedSession
{
    bool valid = true;
    std::optional<QString> id;
};

NamedSession namedSession(const QJsonValue &value)
{
    if (value.isString())
        return {true, value.toString()};
    if (value.isNull() || value.isUndefined())
        return {true, std::nullopt};
    return {false, std::nullopt};
}

// Decodes a JSON text whose top level may be any value.
QJsonValue decodeJson(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1)
        throw ReaderBridgeException(QStringLiteral("invalid.reply"),
                                    QStringLiteral("The debug snapshot is not valid JSON"));
    return document.array().first();
}

// The command envelope; built outside the coroutine that sends it, whose compiler mishandles
// temporaries of conditional expressions inside coroutine bodies.
QJsonObject commandEnvelope(const QString &requestId, const std::optional<QString> &sessionId,
                            const QString &type, const QJsonObject &args)
{
    QJsonObject commandObject{{QStringLiteral("type"), type}};
    for (auto it = args.constBegin(); it != args.constEnd(); ++it)
        commandObject.insert(it.key(), it.value());
    return QJsonObject{
        {QStringLiteral("channel"), kChannel},
        {QStringLiteral("version"), 1},
        {QStringLiteral("kind"), QStringLiteral("command")},
        {QStringLiteral("requestId"), requestId},
        {QStringLiteral("sessionId"), sessionId ? QJsonValue(*sessionId) : QJsonValue()},
        {QStringLiteral("command"), commandObject}};
}

// The "reference" of an "open" command, built from the book record.
QJsonObject openReference(const QJsonObject &book)
{
    QJsonObject reference{{QStringLiteral("bookId"), book.value(QLatin1String("id"))}};
    const QJsonValue manifest = book.value(QLatin1String("manifestPath"));
    if (manifest.isString() && !manifest.toString().isEmpty())
        reference.insert(QStringLiteral("manifestUrl"), manifest);
    return reference;
}

} // namespace

ReaderBridge::ReaderBridge(ReaderTransport *transport, std::shared_ptr<Scheduler> scheduler,
                           QObject *parent)
    : QObject(parent)
    , transport_(transport)
    , scheduler_(scheduler ? std::move(scheduler) : std::make_shared<SystemScheduler>())
{
    transport_->setParent(this);
    subscription_ = connect(transport_, &ReaderTransport::message, this, &ReaderBridge::receive,
                            Qt::DirectConnection);
}

ReaderBridge::~ReaderBridge()
{
    // Every waiter resumes with a failure now, while the bridge still lives; a wait left
    // unsettled would keep its coroutine frames suspended for ever.
    disposed_ = true;
    disconnect(subscription_);
    failPending();
    readiness_.fail(disposedFailure());
    // The page host fails its own waits as it goes, and those resume in this bridge's sends:
    // it goes now, while the bridge still lives, not later as a child.
    delete transport_;
}

void ReaderBridge::failPending()
{
    const auto pending = std::exchange(pending_, {});
    for (const Pending &entry : pending)
        scheduler_->cancel(entry.timer);
    for (const Pending &entry : pending) {
        Completer<QJsonValue> completer = entry.completer;
        completer.fail(disposedFailure());
    }
}

std::chrono::milliseconds ReaderBridge::timeoutFor(const QString &type) const
{
    if (longCommands().contains(type) || (isListCommand(type) && !listsAnswered_))
        return kLongTimeout;
    return kShortTimeout;
}

QCoro::Task<QJsonValue> ReaderBridge::command(QString type, QJsonObject args)
{
    if (disposed_)
        std::rethrow_exception(disposedFailure());
    ++requestCount_;
    const QString requestId = kHostPrefix + QLatin1Char('-') + QString::number(requestCount_);
    Completer<QJsonValue> reply;
    Completer<bool> sent;
    const Scheduler::TimerId timer =
        scheduler_->start(timeoutFor(type), [this, requestId, type] { expire(requestId, type); });
    pending_.insert(requestId, Pending{reply, sessionId_, timer});

    const QJsonObject envelope = commandEnvelope(requestId, sessionId_, type, args);
    sendEnvelope(envelope, reply, sent);

    try {
        QJsonValue result = co_await reply;
        co_await sent;
        if (isListCommand(type))
            listsAnswered_ = true;
        co_return result;
    } catch (...) {
        if (auto it = pending_.find(requestId); it != pending_.end()) {
            scheduler_->cancel(it->timer);
            pending_.erase(it);
        }
        throw;
    }
}

// Runs beside the wait for the reply, so that a failed send ends that wait at once.
QCoro::Task<> ReaderBridge::sendEnvelope(QJsonObject envelope, Completer<QJsonValue> reply,
                                         Completer<bool> sent)
{
    try {
        co_await transport_->send(std::move(envelope));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        sent.fail(failure);
        reply.fail(failure);
        co_return;
    }
    sent.complete(true);
}

void ReaderBridge::expire(const QString &requestId, const QString &type)
{
    const auto it = pending_.find(requestId);
    if (it == pending_.end())
        return;
    Completer<QJsonValue> completer = it->completer;
    pending_.erase(it);
    completer.fail(std::make_exception_ptr(ReaderBridgeException(QStringLiteral("timeout"), type)));
}

QCoro::Task<> ReaderBridge::ready()
{
    if (readiness_.isSettled()) {
        co_await readiness_;
        co_return;
    }
    Completer<bool> limited;
    // The listener holds the scheduler weakly: a bridge destroyed mid-wait takes its timers along.
    const std::weak_ptr<Scheduler> scheduler = scheduler_;
    const Scheduler::TimerId timer = scheduler_->start(kReadyTimeout, [limited]() mutable {
        limited.fail(std::make_exception_ptr(
            TimeoutException(QStringLiteral("The reader did not become ready within 30 s"))));
    });
    readiness_.onSettled([limited, readiness = readiness_, scheduler, timer]() mutable {
        if (const auto alive = scheduler.lock())
            alive->cancel(timer);
        if (readiness.isFailed())
            limited.fail(readiness.error());
        else
            limited.complete(true);
    });
    co_await limited;
}

QString ReaderBridge::nextSessionId()
{
    ++sessionCount_;
    return kHostPrefix + QStringLiteral("-session-") + QString::number(scheduler_->nowMicros()) +
           QLatin1Char('-') + QString::number(sessionCount_);
}

QCoro::Task<QJsonObject> ReaderBridge::objectCommand(QString type, QJsonObject args)
{
    const QJsonValue result = co_await command(type, std::move(args));
    if (!result.isObject())
        throw ReaderBridgeException(QStringLiteral("invalid.reply"),
                                    QStringLiteral("The reply to %1 is not an object").arg(type));
    co_return result.toObject();
}

QCoro::Task<QJsonObject> ReaderBridge::open(QJsonObject book)
{
    co_await ready();
    sessionId_ = nextSessionId();
    QJsonObject args;
    args.insert(QLatin1String("reference"), openReference(book));
    co_return co_await objectCommand(QString::fromLatin1("open"), args);
}

QCoro::Task<> ReaderBridge::close()
{
    if (!sessionId_)
        co_return;
    const QString closing = *sessionId_;
    co_await command(QStringLiteral("close"));
    // An open that started meanwhile owns the id now; only the closed session's id is cleared.
    if (sessionId_ == closing)
        sessionId_.reset();
}

QCoro::Task<QJsonObject> ReaderBridge::state()
{
    co_return co_await objectCommand(QStringLiteral("state.get"));
}

const QString &ReaderBridge::debugSnapshotExpression()
{
    static const QString expression = QStringLiteral(
        "JSON.stringify((() => {"
        " if (globalThis.__tessikHalvoDocumentIdentity === undefined) {"
        "  globalThis.__tessikHalvoDocumentIdentity ="
        "   (globalThis.crypto && typeof globalThis.crypto.randomUUID === 'function')"
        "    ? globalThis.crypto.randomUUID() : String(Math.random());"
        " }"
        " const memory = performance.memory;"
        " return {"
        "  documentIdentity: globalThis.__tessikHalvoDocumentIdentity,"
        "  documentTimeOrigin: performance.timeOrigin,"
        "  iframeMounted: true,"
        "  blocks: document.querySelectorAll('[data-reader-block-id]').length,"
        "  sections: document.querySelectorAll('[data-reader-mounted-section]').length,"
        "  selection: String(document.getSelection() || ''),"
        "  activeElement: document.activeElement ? document.activeElement.tagName : null,"
        "  audio: Array.from(document.querySelectorAll('audio'),"
        "   (a) => ({paused: a.paused, currentTime: a.currentTime})),"
        "  heapBytes: memory && typeof memory.usedJSHeapSize === 'number'"
        "   ? memory.usedJSHeapSize : null"
        " };"
        "})())");
    return expression;
}

QCoro::Task<QJsonObject> ReaderBridge::debugSnapshot()
{
    QJsonValue value = co_await transport_->evaluate(debugSnapshotExpression());
    if (value.isString())
        value = decodeJson(value.toString());
    if (value.isString())
        value = decodeJson(value.toString());
    if (!value.isObject())
        throw ReaderBridgeException(QStringLiteral("invalid.reply"),
                                    QStringLiteral("The debug snapshot is not an object"));
    co_return value.toObject();
}

QCoro::Task<> ReaderBridge::dispose()
{
    if (disposed_ || disposing_)
        co_return;
    disposing_ = true;
    std::exception_ptr closeFailure;
    try {
        co_await close();
    } catch (...) {
        closeFailure = std::current_exception();
    }
    disposed_ = true;
    failPending();
    disconnect(subscription_);
    eventsClosed_ = true;
    co_await transport_->dispose();
    if (closeFailure)
        std::rethrow_exception(closeFailure);
}

void ReaderBridge::receive(const QJsonValue &item)
{
    if (disposed_ || !item.isObject())
        return;
    const QJsonObject message = item.toObject();
    const QString kind = message.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("transport.error")) {
        readiness_.fail(std::make_exception_ptr(
            ReaderBridgeException(QStringLiteral("transport.error"),
                                  jsonText(message.value(QStringLiteral("message"))))));
        return;
    }
    if (message.value(QStringLiteral("channel")) != QJsonValue(kChannel) ||
        jsonInteger(message.value(QStringLiteral("version"))) != 1)
        return;
    if (kind == QLatin1String("reply"))
        receiveReply(message);
    else if (kind == QLatin1String("event"))
        receiveEvent(message);
}

void ReaderBridge::receiveReply(const QJsonObject &reply)
{
    const auto it = pending_.find(reply.value(QStringLiteral("requestId")).toString());
    if (it == pending_.end())
        return;
    const NamedSession session = namedSession(reply.value(QStringLiteral("sessionId")));
    if (!session.valid || session.id != it->session)
        return;
    Completer<QJsonValue> completer = it->completer;
    scheduler_->cancel(it->timer);
    pending_.erase(it);
    if (reply.value(QStringLiteral("ok")) == QJsonValue(true)) {
        const QJsonValue result = reply.value(QStringLiteral("result"));
        completer.complete(result.isUndefined() ? QJsonValue() : result);
        return;
    }
    const QJsonValue error = reply.value(QStringLiteral("error"));
    if (!error.isObject()) {
        completer.fail(std::make_exception_ptr(ReaderBridgeException(
            QStringLiteral("invalid.reply"),
            QStringLiteral("The reader reported a failure without details"))));
        return;
    }
    completer.fail(std::make_exception_ptr(
        ReaderBridgeException(jsonText(error.toObject().value(QStringLiteral("code"))),
                              jsonText(error.toObject().value(QStringLiteral("message"))))));
}

void ReaderBridge::receiveEvent(const QJsonObject &envelope)
{
    const QString name = envelope.value(QStringLiteral("event")).toString();
    if (name == QLatin1String("runtime.ready")) {
        readiness_.complete(true);
        return;
    }
    if (name == QLatin1String("runtime.error") && !readiness_.isSettled()) {
        readiness_.fail(std::make_exception_ptr(ReaderBridgeException(
            QStringLiteral("runtime.error"), jsonText(envelope.value(QStringLiteral("value"))))));
        return;
    }
    const NamedSession session = namedSession(envelope.value(QStringLiteral("sessionId")));
    if (!session.valid || session.id != sessionId_)
        return;
    const std::optional<qint64> sequence = jsonInteger(envelope.value(QStringLiteral("sequence")));
    if (!sequence || *sequence <= lastSequence_)
        return;
    lastSequence_ = *sequence;
    if (!eventsClosed_)
        emit event(envelope);
}

} // namespace app
