#include "await_task.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "fake_transport.h"
#include "task_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using app::ReaderBridge;
using testsupport::FakeReply;
using testsupport::probe;

namespace {

class ReaderBridgeTest : public ::testing::Test
{
protected:
    ReaderBridgeTest()
        : scheduler(std::make_shared<testsupport::FakeScheduler>())
        , transport(new testsupport::FakeTransport)
        , bridge(transport, scheduler)
    {}

    QJsonValue session() const
    {
        return bridge.sessionId() ? QJsonValue(*bridge.sessionId()) : QJsonValue();
    }

    // Opens a session: readiness, then an answered "open".
    void openSession()
    {
        transport->ready();
        transport->respond("open", QJsonObject{{"book", QJsonObject{}}});
        auto opened = probe(bridge.open(QJsonObject{{"id", "b1"}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return opened->done; }));
        ASSERT_FALSE(opened->failed()) << opened->errorText().toStdString();
    }

    std::shared_ptr<testsupport::FakeScheduler> scheduler;
    testsupport::FakeTransport *transport;
    ReaderBridge bridge;
};

} // namespace

TEST_F(ReaderBridgeTest, CommandEnvelopeCarriesNumberedIdsTheSessionAndTheArguments)
{
    probe(bridge.command("first", QJsonObject{{"a", 1}, {"type", "renamed"}}));
    probe(bridge.command("second"));
    ASSERT_EQ(transport->sent.size(), 2);
    const QJsonObject first = transport->sent[0];
    EXPECT_EQ(first, (QJsonObject{{"channel", "tessik-reader"},
                                  {"version", 1},
                                  {"kind", "command"},
                                  {"requestId", "tessik-1"},
                                  {"sessionId", QJsonValue()},
                                  {"command", QJsonObject{{"type", "renamed"}, {"a", 1}}}}));
    EXPECT_EQ(transport->sent[1]["requestId"], "tessik-2");

    openSession();
    const QString id = *bridge.sessionId();
    EXPECT_EQ(id, QStringLiteral("tessik-session-%1-1").arg(scheduler->nowMicros()));
    EXPECT_EQ(transport->last("open")->value("requestId"), "tessik-3");
    EXPECT_EQ(transport->last("open")->value("sessionId"), id);
    probe(bridge.command("third"));
    EXPECT_EQ(transport->sent.last()["requestId"], "tessik-4");
    EXPECT_EQ(transport->sent.last()["sessionId"], id);
}

TEST_F(ReaderBridgeTest, RepliesCompleteOrFailTheirCaller)
{
    struct Case
    {
        const char *name;
        QJsonObject reply; // merged over a matching reply envelope
        QJsonValue result;
        QString error;
    };
    const std::vector<Case> cases{
        {"ok with result",
         {{"ok", true}, {"result", QJsonObject{{"x", 1}}}},
         QJsonObject{{"x", 1}},
         {}},
        {"ok without result", {{"ok", true}}, QJsonValue(), {}},
        {"runtime failure",
         {{"ok", false}, {"error", QJsonObject{{"code", "cancelled"}, {"message", "Stopped"}}}},
         {},
         "cancelled: Stopped"},
        {"failure without code",
         {{"ok", false}, {"error", QJsonObject{{"message", 3}}}},
         {},
         "null: 3"},
        {"failure without error object",
         {{"ok", false}, {"error", "x"}},
         {},
         "invalid.reply: The reader reported a failure without details"},
        {"ok not exactly true",
         {{"ok", 1}, {"result", 5}},
         {},
         "invalid.reply: The reader reported a failure without details"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = probe(bridge.command("probe"));
        QJsonObject reply{{"channel", "tessik-reader"},
                          {"version", 1},
                          {"kind", "reply"},
                          {"requestId", transport->sent.last()["requestId"]},
                          {"sessionId", QJsonValue()}};
        for (auto it = c.reply.begin(); it != c.reply.end(); ++it)
            reply.insert(it.key(), it.value());
        transport->post(reply);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->errorText(), c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(*outcome->value, c.result);
        }
        EXPECT_EQ(bridge.pendingCount(), 0);
        EXPECT_EQ(scheduler->activeTimers(), 0);
    }
}

TEST_F(ReaderBridgeTest, MalformedAndForeignRepliesAreIgnored)
{
    auto outcome = probe(bridge.command("probe"));
    const QJsonValue id = transport->sent.last()["requestId"];
    const QJsonObject good{
        {"channel", "tessik-reader"}, {"version", 1}, {"kind", "reply"}, {"requestId", id},
        {"sessionId", QJsonValue()},  {"ok", true}};
    auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject copy = good;
        copy.insert(key, value);
        return copy;
    };
    transport->post(QJsonValue("not an object"));
    transport->post(with("channel", "other"));
    transport->post(with("version", 2));
    transport->post(with("requestId", "tessik-99"));
    transport->post(with("sessionId", "tessik-session-1-1"));
    transport->post(with("sessionId", 4));
    EXPECT_FALSE(outcome->done);
    transport->post(with("version", 1.0));
    EXPECT_TRUE(outcome->done);
}

TEST_F(ReaderBridgeTest, AReplyFromAnotherSessionIsIgnoredAndTheCommandTimesOut)
{
    openSession();
    auto outcome = probe(bridge.command("state.get"));
    QJsonObject sentEnvelope = transport->sent.last();
    sentEnvelope.insert("sessionId", "tessik-session-0-9");
    transport->reply(sentEnvelope, FakeReply::value(QJsonObject{}));
    EXPECT_FALSE(outcome->done);
    scheduler->advance(30s - 1ms);
    EXPECT_FALSE(outcome->done);
    scheduler->advance(1ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->errorText(), "timeout: state.get");
    EXPECT_EQ(bridge.pendingCount(), 0);
}

TEST_F(ReaderBridgeTest, TimeOutsFollowTheCommandType)
{
    struct Case
    {
        QString type;
        std::chrono::milliseconds limit;
    };
    // Lists wait long until one of them has answered once; a timed-out list keeps the long wait.
    std::vector<Case> cases{{"state.get", 30s},
                            {"close", 30s},
                            {"app.library", 30s},
                            {"app.notes", 1800s},
                            {"app.words", 1800s}};
    for (const char *type : {"app.cloud",
                             "app.sync",
                             "import.pick",
                             "study.contents.open",
                             "import.confirmReplacement",
                             "app.folders.pick",
                             "app.folders.refresh",
                             "app.backup.export",
                             "app.backup.import",
                             "app.pack.pick",
                             "app.files.recover",
                             "app.font.pick",
                             "app.font.folder",
                             "app.font.import",
                             "preferences.set",
                             "search.query",
                             "app.highlights.export",
                             "selection.translate",
                             "selection.webSearch",
                             "ui.external.open"})
        cases.push_back({type, 1800s});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        auto outcome = probe(bridge.command(c.type));
        scheduler->advance(c.limit - 1ms);
        EXPECT_FALSE(outcome->done);
        scheduler->advance(1ms);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->errorCode(), "timeout");
    }
    EXPECT_FALSE(bridge.listsAnswered());

    // A failed list reply does not end the long wait; a successful one does, for both lists.
    transport->respondError("app.notes", "broken", "no");
    auto failed = probe(bridge.command("app.notes"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed->done; }));
    EXPECT_FALSE(bridge.listsAnswered());
    transport->respond("app.words", QJsonObject{});
    auto answered = probe(bridge.command("app.words"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered->done; }));
    EXPECT_TRUE(bridge.listsAnswered());
    transport->hold("app.notes");
    auto later = probe(bridge.command("app.notes"));
    scheduler->advance(30s);
    EXPECT_EQ(later->errorText(), "timeout: app.notes");
}

TEST_F(ReaderBridgeTest, ASendFailureReachesTheCallerUnchanged)
{
    transport->failSend = true;
    auto outcome = probe(bridge.command("state.get"));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->errorText(), "page unavailable");
    EXPECT_EQ(outcome->errorCode(), "");
    EXPECT_EQ(bridge.pendingCount(), 0);
    EXPECT_EQ(scheduler->activeTimers(), 0);
}

TEST_F(ReaderBridgeTest, EventsPassOnlyForTheOpenSessionWithRisingSequences)
{
    QSignalSpy events(&bridge, &ReaderBridge::event);
    auto event = [&](const QJsonValue &sessionId, const QJsonValue &sequence) {
        transport->post(QJsonObject{{"channel", "tessik-reader"},
                                    {"version", 1},
                                    {"kind", "event"},
                                    {"event", "position.changed"},
                                    {"value", 1},
                                    {"sessionId", sessionId},
                                    {"sequence", sequence}});
        return events.size();
    };
    // No session: events without a session id pass.
    EXPECT_EQ(event(QJsonValue(), 5), 1);
    EXPECT_EQ(event(QJsonValue(), 5), 1);
    EXPECT_EQ(event(QJsonValue(), 3), 1);
    EXPECT_EQ(event(QJsonValue(), "7"), 1);
    EXPECT_EQ(event(QJsonValue(), 7.5), 1);
    EXPECT_EQ(event(QJsonValue(), QJsonValue::Undefined), 1);
    EXPECT_EQ(event("tessik-session-x", 8), 1);
    EXPECT_EQ(event(QJsonValue::Undefined, 6), 2);
    EXPECT_EQ(events.last().first().toJsonObject()["value"], 1);

    openSession();
    const QString id = *bridge.sessionId();
    EXPECT_EQ(event(QJsonValue(), 100), 2);
    EXPECT_EQ(event(id, 101), 3);
    // The sequence never resets: a new session must continue above it.
    EXPECT_EQ(bridge.lastSequence(), 101);
}

TEST_F(ReaderBridgeTest, ReadinessSettlesOnceFromTheRuntimeOrTheTransport)
{
    QSignalSpy events(&bridge, &ReaderBridge::event);
    // Still open: the first runtime error fails readiness, and later reports change nothing.
    auto waiting = probe(bridge.ready());
    transport->event("runtime.error", "boot failed", QJsonValue());
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->errorText(), "runtime.error: boot failed");
    transport->ready();
    auto again = probe(bridge.ready());
    EXPECT_EQ(again->errorText(), "runtime.error: boot failed");
    EXPECT_EQ(events.size(), 0);

    auto open = probe(bridge.open(QJsonObject{{"id", "b"}}));
    EXPECT_EQ(open->errorText(), "runtime.error: boot failed");
    EXPECT_FALSE(transport->last("open"));
}

TEST_F(ReaderBridgeTest, ATransportErrorFailsReadinessOnlyBeforeTheRuntimeIsReady)
{
    auto waiting = probe(bridge.ready());
    auto pending = probe(bridge.command("state.get"));
    transport->post(QJsonObject{{"kind", "transport.error"}, {"message", "load failed"}});
    EXPECT_EQ(waiting->errorText(), "transport.error: load failed");
    EXPECT_FALSE(pending->done); // pending commands are not failed
}

TEST_F(ReaderBridgeTest, AfterReadinessErrorsAreOrdinaryEvents)
{
    QSignalSpy events(&bridge, &ReaderBridge::event);
    auto waiting = probe(bridge.ready());
    transport->ready();
    EXPECT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->failed());
    transport->post(QJsonObject{{"kind", "transport.error"}, {"message", "late"}});
    transport->event("runtime.error", "late failure", QJsonValue());
    EXPECT_FALSE(probe(bridge.ready())->failed());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().first().toJsonObject()["event"], "runtime.error");
}

TEST_F(ReaderBridgeTest, EachReadinessWaitHasItsOwnThirtySecondLimit)
{
    auto first = probe(bridge.ready());
    scheduler->advance(20s);
    auto second = probe(bridge.ready());
    scheduler->advance(10s);
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(second->done);
    EXPECT_EQ(first->errorCode(), ""); // the platform's time-out, not a reader failure
    EXPECT_FALSE(first->errorText().isEmpty());
    transport->ready();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->failed());
}

TEST_F(ReaderBridgeTest, OpenBuildsTheReferenceFromTheBookRecord)
{
    struct Case
    {
        const char *name;
        QJsonObject book;
        QJsonObject reference;
    };
    const std::vector<Case> cases{
        {"plain", {{"id", "a"}}, {{"bookId", "a"}}},
        {"empty manifest", {{"id", "a"}, {"manifestPath", ""}}, {{"bookId", "a"}}},
        {"manifest",
         {{"id", "a"}, {"manifestPath", "/m.json"}},
         {{"bookId", "a"}, {"manifestUrl", "/m.json"}}},
        {"other keys of the record", {{"id", "a"}, {"restorePdfHistory", true}}, {{"bookId", "a"}}},
    };
    transport->ready();
    transport->respond("open", QJsonObject{{"opened", true}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = probe(bridge.open(c.book));
        ASSERT_TRUE(testsupport::waitUntil([&] { return opened->done; }));
        EXPECT_EQ(*opened->value, (QJsonObject{{"opened", true}}));
        const QJsonObject command = testsupport::commandOf(*transport->last("open"));
        EXPECT_EQ(command, (QJsonObject{{"type", "open"}, {"reference", c.reference}}));
    }
}

TEST_F(ReaderBridgeTest, AFailedOpenKeepsItsSessionAndCloseClearsItOnlyOnSuccess)
{
    transport->ready();
    transport->respond("open", QJsonValue("not an object"));
    auto opened = probe(bridge.open(QJsonObject{{"id", "a"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return opened->done; }));
    EXPECT_EQ(opened->errorCode(), "invalid.reply");
    ASSERT_TRUE(bridge.sessionId());

    transport->respondError("close", "busy", "later");
    auto closing = probe(bridge.close());
    ASSERT_TRUE(testsupport::waitUntil([&] { return closing->done; }));
    EXPECT_EQ(closing->errorText(), "busy: later");
    ASSERT_TRUE(bridge.sessionId());
    EXPECT_EQ(transport->last("close")->value("sessionId"), *bridge.sessionId());

    transport->respond("close", QJsonValue());
    auto closed = probe(bridge.close());
    ASSERT_TRUE(testsupport::waitUntil([&] { return closed->done; }));
    EXPECT_FALSE(bridge.sessionId());
    const int sent = static_cast<int>(transport->sent.size());
    probe(bridge.close()); // nothing to close
    EXPECT_EQ(transport->sent.size(), sent);
}

TEST_F(ReaderBridgeTest, DisposeFailsEveryPendingCommandBeforeTheTransportGoes)
{
    openSession();
    transport->respond("close", QJsonValue());
    std::vector<std::shared_ptr<testsupport::Outcome<QJsonValue>>> waiting;
    for (const char *type : {"a", "b", "c"})
        waiting.push_back(probe(bridge.command(type)));
    auto disposed = probe(bridge.dispose());
    ASSERT_TRUE(testsupport::waitUntil([&] { return disposed->done; }));
    EXPECT_FALSE(disposed->failed());
    for (auto &outcome : waiting) {
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->errorText(), "disposed: Reader host is closed");
    }
    // "close" went out in the open session before the transport was disposed.
    EXPECT_EQ(transport->log.mid(transport->log.size() - 2),
              (QStringList{"send close", "dispose"}));
    EXPECT_FALSE(bridge.sessionId());
    EXPECT_EQ(scheduler->activeTimers(), 0);

    const int sent = static_cast<int>(transport->sent.size());
    auto late = probe(bridge.command("state.get"));
    EXPECT_EQ(late->errorText(), "disposed: Reader host is closed");
    EXPECT_EQ(transport->sent.size(), sent);
    EXPECT_EQ(bridge.requestCount(), sent);
}

TEST_F(ReaderBridgeTest, DisposePassesOnAFailedCloseAfterReleasingEverything)
{
    openSession();
    transport->respondError("close", "busy", "later");
    auto pending = probe(bridge.command("state.get"));
    QSignalSpy events(&bridge, &ReaderBridge::event);
    auto disposed = probe(bridge.dispose());
    ASSERT_TRUE(testsupport::waitUntil([&] { return disposed->done; }));
    EXPECT_EQ(disposed->errorText(), "busy: later");
    EXPECT_EQ(pending->errorCode(), "disposed");
    EXPECT_TRUE(transport->disposed);
    transport->event("position.changed", 1, *bridge.sessionId());
    EXPECT_EQ(events.size(), 0);
}

TEST(ReaderBridgeLifetime, DestroyingTheBridgeFailsEveryWaitItOwns)
{
    auto scheduler = std::make_shared<testsupport::FakeScheduler>();
    auto *transport = new testsupport::FakeTransport;
    auto bridge = std::make_unique<ReaderBridge>(transport, scheduler);
    auto ready = probe(bridge->ready());
    auto command = probe(bridge->command("state.get"));
    bridge.reset();
    // Each wait ends, so no coroutine is left suspended on a completer nobody can settle.
    ASSERT_TRUE(ready->done);
    ASSERT_TRUE(command->done);
    EXPECT_EQ(ready->errorText(), "disposed: Reader host is closed");
    EXPECT_EQ(command->errorText(), "disposed: Reader host is closed");
    EXPECT_EQ(scheduler->activeTimers(), 0);
}

// Asks for a state the transport never answers and stops waiting for it long before the
// command's own limit, as a caller with a shorter limit of its own does; the wait's stack frame
// is gone once this returns.
[[gnu::noinline]] void giveUpWaitingForAState(ReaderBridge &bridge)
{
    EXPECT_THROW(testsupport::awaitTask(bridge.command("state.get"), 1), std::runtime_error);
}

// Fills the stack where a returned call's frame lay with a pattern, as the calls after it do.
[[gnu::noinline]] void overwriteStack()
{
    volatile unsigned char bytes[16384];
    for (volatile unsigned char &byte : bytes)
        byte = 0xa5;
}

// A command whose waiter gave up is still pending when the bridge goes: failing it resumes only
// what still lives, whether the bridge is disposed or destroyed.
TEST(ReaderBridgeLifetime, ACommandWhoseWaiterGaveUpFailsSafelyAsTheBridgeGoes)
{
    for (const bool disposed : {true, false}) {
        SCOPED_TRACE(disposed ? "disposed" : "destroyed");
        auto scheduler = std::make_shared<testsupport::FakeScheduler>();
        auto bridge = std::make_unique<ReaderBridge>(new testsupport::FakeTransport, scheduler);
        giveUpWaitingForAState(*bridge);
        ASSERT_EQ(bridge->pendingCount(), 1);
        overwriteStack();
        if (disposed) {
            auto disposing = probe(bridge->dispose());
            ASSERT_TRUE(disposing->done);
            EXPECT_FALSE(disposing->failed()) << disposing->errorText().toStdString();
            EXPECT_EQ(bridge->pendingCount(), 0);
        }
        bridge.reset();
        EXPECT_EQ(scheduler->activeTimers(), 0);
    }
}

TEST_F(ReaderBridgeTest, DebugSnapshotDecodesTextsUpToTwiceAndNeedsAnObject)
{
    struct Case
    {
        const char *name;
        QJsonValue evaluated;
        QString error;
    };
    const QJsonObject snapshot{{"documentIdentity", "u"}, {"blocks", 3}};
    const QString once = QString::fromUtf8(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
    const QString twice =
        QString::fromUtf8(QJsonDocument(QJsonArray{once}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    const std::vector<Case> cases{
        {"object", snapshot, {}},
        {"text", once, {}},
        {"text of a text", twice, {}},
        {"array", QJsonArray{1}, "invalid.reply: The debug snapshot is not an object"},
        {"broken text", "{", "invalid.reply: The debug snapshot is not valid JSON"},
        {"null", QJsonValue(), "invalid.reply: The debug snapshot is not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->evaluateResult = c.evaluated;
        auto outcome = probe(bridge.debugSnapshot());
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->errorText(), c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(*outcome->value, snapshot);
        }
    }
    for (const char *key : {"__tessikHalvoDocumentIdentity", "documentTimeOrigin", "iframeMounted",
                            "data-reader-block-id", "data-reader-mounted-section", "heapBytes",
                            "activeElement", "randomUUID", "JSON.stringify"})
        EXPECT_TRUE(transport->lastExpression.contains(key)) << key;
}
