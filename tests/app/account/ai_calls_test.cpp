#include "account/account_failure.h"
#include "account/ai_event_stream.h"
#include "account/cloud_library_channel.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "account_emulator_ai.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "emulated_reader_test.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"
#include "task_probe.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::account::AccountFailure;
using app::account::AccountSession;
using testsupport::AccountEmulator;
using testsupport::AccountEmulatorAi;
using testsupport::awaitTask;
namespace failures = app::account::failures;

namespace {

using TextAnswer = AccountEmulatorAi::TextAnswer;

// What the page receives for one operation: the value, or the failure's code and message.
struct Result
{
    QJsonObject value;
    QString code;
    QString message;

    static Result of(const AccountFailure &failure)
    {
        return {{}, failure.code(), failure.message()};
    }
    friend bool operator==(const Result &, const Result &) = default;
    friend void PrintTo(const Result &result, std::ostream *out)
    {
        *out << QJsonDocument(result.value).toJson(QJsonDocument::Compact).left(200).toStdString()
             << " " << result.code.toStdString() << ": " << result.message.toStdString();
    }
};

const Result kHelloValue{{{"code", "completed"}, {"text", "Hello"}}, {}, {}};
const Result kUnavailable = Result::of(failures::aiUnavailable());
const Result kUnreachable = Result::of(failures::aiUnreachable());
// A malformed operation, as the page sees it.
const Result kMalformed{{}, "UNAVAILABLE", "The cloud library request could not be completed."};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An error object padded to exactly `bytes` bytes.
QByteArray paddedError(const char *code, qsizetype bytes)
{
    const QByteArray head = R"({"error":{"code":")" + QByteArray(code) + R"("},"pad":")";
    return head + QByteArray(bytes - head.size() - 2, 'x') + "\"}";
}

class AiCallsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        ai.start();
        emulator.addUser({"uid-a", "a@example.org", "password", 1});
        app::account::AccountConfig config = accounttest::plainEmulatorConfig(emulator);
        config.aiApi = QUrl(ai.origin());
        config.storageHost = storage.isEmpty() ? QUrl(ai.origin()) : storage;
        session = std::make_unique<AccountSession>(
            config, app::account::createAccountPersistence(&store), clock);
        awaitTask(session->signIn("a@example.org", "password", false, false));
        ns = *session->accountNamespace();
    }

    QCoro::Task<QJsonObject> start(const QString &operation, const QJsonObject &options)
    {
        return session->library(ns, operation, options);
    }

    // Through the page's channel, so that malformed operations read as the page reads them.
    Result call(const QString &operation, const QJsonObject &options)
    {
        const app::CloudHandler gateway = [this](QString op,
                                                 QJsonObject opts) -> QCoro::Task<QJsonValue> {
            auto pending = session->library(ns, op, opts);
            const QJsonObject value = co_await pending;
            co_return value;
        };
        const QJsonObject message{{"channel", "tessik-cloud"}, {"version", 1},
                                  {"kind", "request"},         {"id", "cloud-1"},
                                  {"operation", operation},    {"options", options}};
        const QJsonObject reply =
            awaitTask(app::account::handleCloudLibraryMessage(message, gateway), 60000);
        const QJsonObject error = reply.value("error").toObject();
        return {reply.value("value").toObject(), error.value("code").toString(),
                error.value("message").toString()};
    }

    Result ask(const QString &requestId = "r1")
    {
        return call("aiText", {{"requestId", requestId}, {"operation", "explain"}, {"text", "A"}});
    }

    Result speak()
    {
        return call("aiSpeech", {{"requestId", "s1"}, {"text", "Hi"}, {"voice", "v"}});
    }

    static Result outcomeOf(const testsupport::Outcome<QJsonObject> &outcome)
    {
        if (!outcome.failed())
            return {*outcome.value, {}, {}};
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AccountFailure &failure) {
            return Result::of(failure);
        } catch (...) {
            return {{}, "other", {}};
        }
    }

    // Waits until the session's next timer is the one `delay` ahead: the gap it armed after the
    // last piece it read.
    void awaitTimerArmed(std::chrono::milliseconds delay)
    {
        ASSERT_TRUE(testsupport::waitUntil([&] { return clock->nextDueInMs() == delay.count(); }));
    }

    QUrl storage;
    AccountEmulator emulator;
    AccountEmulatorAi ai{emulator};
    accounttest::MemoryKeyStore store;
    std::shared_ptr<testsupport::FakeScheduler> clock =
        std::make_shared<testsupport::FakeScheduler>();
    std::unique_ptr<AccountSession> session;
    QString ns;
};

TEST_F(AiCallsTest, ATextStreamCutAtEveryByteGivesTheSameAnswer)
{
    const QByteArray &hello = AccountEmulatorAi::kHello;
    for (qsizetype at = 0; at <= hello.size(); ++at)
        ai.answerText({200, "text/event-stream", AccountEmulatorAi::cut(hello, {at}), {}, {}});
    QList<qsizetype> everyByte;
    for (qsizetype at = 1; at < hello.size(); ++at)
        everyByte.append(at);
    ai.answerText({200, "text/event-stream", AccountEmulatorAi::cut(hello, everyByte), {}, {}});
    for (qsizetype at = 0; at <= hello.size() + 1; ++at)
        ASSERT_EQ(ask(), kHelloValue) << "cut at " << at;

    const AccountEmulator::Request sent = ai.requestsTo("/v1/ai/text").at(0);
    EXPECT_EQ(sent.body, R"({"operation":"explain","requestId":"r1","text":"A"})");
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer id-1"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json; charset=utf-8"));
}

TEST_F(AiCallsTest, TheStreamDecidesTheValueWithinItsBound)
{
    const QByteArray done = "data: {\"type\":\"done\",\"code\":\"completed\"}\n\n";
    const QByteArray bound(app::ai::AiEventStream::kMaxChars, 'a');
    struct Case
    {
        const char *name;
        QList<QByteArray> pieces;
        Result expected;
    };
    const Case cases[] = {
        {"a done event with a definition",
         {"data: {\"type\":\"delta\",\"text\":\"x\"}\n\n",
          "data: {\"type\":\"done\",\"code\":\"completed\",\"definition\":{\"term\":\"t\"}}\n\n"},
         {{{"code", "completed"}, {"definition", QJsonObject{{"term", "t"}}}}, {}, {}}},
        {"another code keeps no text",
         {"data: {\"type\":\"delta\",\"text\":\"x\"}\n\ndata: "
          "{\"type\":\"done\",\"code\":\"s\"}\n\n"},
         {{{"code", "s"}}, {}, {}}},
        {"no done event",
         {"data: {\"type\":\"delta\",\"text\":\"x\"}\n\n"},
         {{{"code", "unavailable"}}, {}, {}}},
        {"a done event without its LF LF", {done.chopped(1)}, {{{"code", "unavailable"}}, {}, {}}},
        {"invalid JSON in a data line", {"data: {\"type\":\n\n", done}, kUnreachable},
        {"text that is not UTF-8", {"data: {\"text\":\"\xC3\"}\n\n", done}, kUnreachable},
        {"answer and rest at the bound",
         {done, bound},
         {{{"code", "completed"}, {"text", ""}}, {}, {}}},
        {"one past the bound", {done, bound, "a"}, kUnavailable},
    };
    for (const Case &c : cases) {
        ai.answerText({200, "text/event-stream", c.pieces, {}, {}});
        EXPECT_EQ(ask(), c.expected) << c.name;
    }
}

TEST_F(AiCallsTest, ErrorAnswersAreReadWholeWithinTheirBoundAndMapped)
{
    const Result quota = Result::of(failures::aiQuota());
    const Result signIn = Result::of(failures::aiSignIn());
    const Result cancelled = Result::of(failures::aiCancelled());
    const qsizetype bound = AccountSession::kMaxAiErrorBytes;
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        Result expected;
    };
    const Case cases[] = {
        {"quota by code", 400, R"({"error":{"code":"QUOTA_EXCEEDED"}})", quota},
        {"quota by status", 429, "{}", quota},
        {"quota comes before conflict", 429, R"({"error":{"code":"CONFLICT"}})", quota},
        {"sign-in by code", 403, R"({"error":{"code":"AUTH_REQUIRED"}})", signIn},
        {"sign-in by status", 401, "not JSON", signIn},
        {"conflict", 409, R"({"error":{"code":"CONFLICT"}})", cancelled},
        {"another code", 400, R"({"error":{"code":"NOT_FOUND"}})", kUnavailable},
        {"a server error", 503, "{}", kUnavailable},
        {"not JSON", 500, "<html>", kUnavailable},
        {"not an object", 500, "[1]", kUnavailable},
        {"not UTF-8", 400, "{\"error\":{\"code\":\"QUOTA_EXCEEDED\xFF\"}}", kUnavailable},
        {"an error member that is no object", 500, R"({"error":"busy"})", kUnreachable},
        {"an error member that is null", 500, R"({"error":null})", kUnreachable},
        {"a code at the bound is read", 500, paddedError("QUOTA_EXCEEDED", bound), quota},
        {"past the bound only the status counts", 500, paddedError("QUOTA_EXCEEDED", bound + 1),
         kUnavailable},
        {"past the bound with status 429", 429, paddedError("CONFLICT", bound + 1), quota},
        {"past the bound with status 401", 401, paddedError("CONFLICT", bound + 1), signIn},
    };
    for (const Case &c : cases) {
        ai.answerText({c.status, "application/json", {c.body}, {}, {}});
        EXPECT_EQ(ask(), c.expected) << c.name;
    }
}

TEST_F(AiCallsTest, SpeechComesAsWavWithinItsBound)
{
    struct Case
    {
        const char *type;
        qsizetype bytes;
        bool accepted;
    };
    const qsizetype bound = AccountSession::kMaxSpeechBytes;
    const Case cases[] = {
        {"audio/wav", 1'024, true},        {"audio/wav;rate=24000", 2'000, true},
        {"audio/wav; codecs=1", 44, true}, {"audio/wav", bound, true},
        {"audio/wav", bound + 1, false},   {"audio/wave", 1'024, false},
        {"audio/WAV", 1'024, false},       {"audio/mpeg", 1'024, false},
        {"audio/wavx; a=b", 1'024, false},
    };
    for (const Case &c : cases) {
        ai.answerSpeech({200, c.type, c.bytes, {}});
        const Result expected =
            c.accepted ? Result{{{"audio",
                                  QString::fromLatin1(AccountEmulatorAi::wav(c.bytes).toBase64())}},
                                {},
                                {}}
                       : kUnavailable;
        EXPECT_EQ(speak(), expected) << c.type << " " << c.bytes;
    }
    EXPECT_EQ(ai.requestsTo("/v1/ai/speech").at(0).body,
              R"({"requestId":"s1","text":"Hi","voice":"v"})");
    ai.answerSpeech({429, "application/json", 100, {}});
    EXPECT_EQ(speak(), Result::of(failures::aiQuota()));
}

TEST_F(AiCallsTest, OptionsOutsideTheOperationOrARequestIdOfAnotherTypeAreRefused)
{
    EXPECT_EQ(call("aiText", {{"requestId", 7}, {"text", "A"}}), kMalformed);
    EXPECT_EQ(call("aiText", {{"text", "A"}}), kMalformed);
    EXPECT_EQ(call("aiText", {{"requestId", "r"}, {"voice", "v"}}), kMalformed);
    EXPECT_EQ(call("aiSpeech", {{"requestId", "r"}, {"messages", "m"}}), kMalformed);
    EXPECT_EQ(call("jobDownload", {{"jobId", QString(513, 'j')}}), kMalformed);
    EXPECT_TRUE(ai.log().isEmpty());
}

TEST_F(AiCallsTest, CancellingARunningStreamPostsTheCancelAndEndsIt)
{
    ai.answerText(
        {200, "text/event-stream", AccountEmulatorAi::cut(AccountEmulatorAi::kHello, {40}), {}, 1});
    QSignalSpy held(&ai, &AccountEmulatorAi::streamHeld);
    const auto asking = testsupport::probe(start("aiText", {{"requestId", "r 1"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
    EXPECT_EQ(awaitTask(start("aiCancel", {{"requestId", "r 1"}})),
              (QJsonObject{{"cancelled", true}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return asking->done; }));
    EXPECT_EQ(outcomeOf(*asking), Result::of(failures::aiCancelled()));
    const QList<AccountEmulator::Request> cancels = ai.requestsTo("/v1/ai/r%201/cancel");
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels.at(0).body, R"({"requestId":"r 1"})");
    EXPECT_EQ(cancels.at(0).header("authorization"), QByteArray("Bearer id-1"));
}

TEST_F(AiCallsTest, ANewRequestUnderTheSameIdTakesOverItsCancel)
{
    const QList<QByteArray> pieces = AccountEmulatorAi::cut(AccountEmulatorAi::kHello, {40});
    ai.answerText({200, "text/event-stream", pieces, {}, 1});
    ai.answerText({200, "text/event-stream", pieces, {}, 1});
    QSignalSpy held(&ai, &AccountEmulatorAi::streamHeld);
    const auto first = testsupport::probe(start("aiText", {{"requestId", "same"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
    // The emulator keys streams by id too: the second stream is held under it from now on.
    const auto second = testsupport::probe(start("aiText", {{"requestId", "same"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 2; }));
    awaitTask(start("aiCancel", {{"requestId", "same"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return second->done; }));
    EXPECT_EQ(outcomeOf(*second), Result::of(failures::aiCancelled()));
    EXPECT_FALSE(first->done);
    // The first one's stream is no longer reachable through the emulator: it ends when the
    // session's gap passes, as a lost answer rather than a cancel.
    clock->advance(std::chrono::seconds(300));
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->done; }));
    EXPECT_EQ(outcomeOf(*first), kUnreachable);
}

TEST_F(AiCallsTest, SigningOutEndsARunningRequestWithTheAccountChange)
{
    struct Case
    {
        const char *name;
        std::function<void()> answer;
        const char *operation;
        QJsonObject options;
    };
    const Case cases[] = {
        {"a text stream under way",
         [this] {
             ai.answerText({200,
                            "text/event-stream",
                            AccountEmulatorAi::cut(AccountEmulatorAi::kHello, {40}),
                            {},
                            1});
         },
         "aiText",
         {{"requestId", "r1"}}},
        {"speech waiting for its answer",
         [this] {
             ai.answerSpeech({200, "audio/wav", 100, -1});
         },
         "aiSpeech",
         {{"requestId", "s1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!session->identity())
            awaitTask(session->signIn("a@example.org", "password", false, false));
        ns = *session->accountNamespace();
        c.answer();
        QSignalSpy held(&ai, &AccountEmulatorAi::streamHeld);
        const auto running = testsupport::probe(start(c.operation, c.options));
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
        awaitTask(session->signOut());
        ASSERT_TRUE(testsupport::waitUntil([&] { return running->done; }));
        EXPECT_EQ(outcomeOf(*running), Result::of(failures::cancelled()));
    }
}

TEST_F(AiCallsTest, EachWaitIsBoundedAtItsValue)
{
    using std::chrono::seconds;
    const QList<QByteArray> hello = AccountEmulatorAi::cut(AccountEmulatorAi::kHello, {40});
    const QJsonObject asking{{"requestId", "r1"}};
    const QJsonObject speaking{{"requestId", "s1"}};
    const QJsonObject fetching{{"jobId", "j"}};
    const Result speech{
        {{"audio", QString::fromLatin1(AccountEmulatorAi::wav(100).toBase64())}}, {}, {}};
    const Result pack{{{"contents", "abc"}}, {}, {}};
    auto packAt = [this](qsizetype holdAt) {
        return [this, holdAt] { ai.offerPack("j", "/packs/p", {200, "abc", {}, holdAt}); };
    };
    struct Case
    {
        const char *name;
        std::function<void()> answer;
        const char *operation;
        QJsonObject options;
        QString heldKey;
        std::chrono::milliseconds limit;
        Result within;
        Result past;
    };
    const Case cases[] = {
        {"between two pieces of a text stream",
         [&] {
             ai.answerText({200, "text/event-stream", hello, {}, 1});
         },
         "aiText", asking, "r1", seconds(300), kHelloValue, kUnreachable},
        {"between two pieces of an error answer",
         [&] {
             ai.answerText({429, "application/json", {"{\"error\":", "{}}"}, {}, 1});
         },
         "aiText", asking, "r1", seconds(30), Result::of(failures::aiQuota()), kUnreachable},
        {"for the head of speech",
         [&] {
             ai.answerSpeech({200, "audio/wav", 100, -1});
         },
         "aiSpeech", speaking, "s1", seconds(65), speech, kUnreachable},
        {"between two pieces of speech",
         [&] {
             ai.answerSpeech({200, "audio/wav", 100, 10});
         },
         "aiSpeech", speaking, "s1", seconds(120), speech, kUnreachable},
        {"for the head of a pack", packAt(-1), "jobDownload", fetching, "/packs/p", seconds(65),
         pack, Result::of(failures::packNotDownloaded())},
        {"between two pieces of a pack", packAt(1), "jobDownload", fetching, "/packs/p",
         seconds(60), pack, kUnreachable},
    };
    for (const Case &c : cases) {
        for (const bool pastTheLimit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pastTheLimit ? ", past it" : ", within it"));
            c.answer();
            QSignalSpy held(&ai, &AccountEmulatorAi::streamHeld);
            const auto running = testsupport::probe(start(c.operation, c.options));
            ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
            EXPECT_EQ(held.at(0).at(0).toString(), c.heldKey);
            awaitTimerArmed(c.limit);
            clock->advance(pastTheLimit ? c.limit : c.limit - std::chrono::milliseconds(1));
            ai.resume(c.heldKey);
            ASSERT_TRUE(testsupport::waitUntil([&] { return running->done; }));
            EXPECT_EQ(outcomeOf(*running), pastTheLimit ? c.past : c.within);
        }
    }
}

// Only breaks after the head: a connection dropped before any byte of it makes the network
// client send the request once more on its own.
TEST_F(AiCallsTest, AnAnswerThatBreaksOffIsALostConnection)
{
    // Qt's web client now and then ends a chunked body whose connection was cut between two
    // chunks as if it were whole (about one run in a hundred on a loaded machine); the stream
    // then ends without its done event, which the stream's own rule reads as unavailable.
    const Result endedWithoutDone{{{"code", "unavailable"}}, {}, {}};
    struct Case
    {
        const char *name;
        std::function<void()> answer;
        const char *operation;
        QJsonObject options;
        QString heldKey;
        Result expected;
        std::optional<Result> alsoPossible = std::nullopt;
    };
    const Case cases[] = {
        {"a text stream after its first piece",
         [this] {
             ai.answerText({200,
                            "text/event-stream",
                            AccountEmulatorAi::cut(AccountEmulatorAi::kHello, {40}),
                            {},
                            1});
         },
         "aiText",
         {{"requestId", "r1"}},
         "r1",
         kUnreachable,
         endedWithoutDone},
        {"an error answer within its body",
         [this] {
             ai.answerText({429, "application/json", {"{\"error\":", "{}}"}, {}, 1});
         },
         "aiText",
         {{"requestId", "r1"}},
         "r1",
         kUnreachable},
        {"speech within its body",
         [this] {
             ai.answerSpeech({200, "audio/wav", 100, 10});
         },
         "aiSpeech",
         {{"requestId", "s1"}},
         "s1",
         kUnreachable},
        {"a pack within its body",
         [this] {
             ai.offerPack("j", "/packs/p", {200, "abc", {}, 1});
         },
         "jobDownload",
         {{"jobId", "j"}},
         "/packs/p",
         kUnreachable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        QSignalSpy held(&ai, &AccountEmulatorAi::streamHeld);
        const auto running = testsupport::probe(start(c.operation, c.options));
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
        ai.drop(c.heldKey);
        ASSERT_TRUE(testsupport::waitUntil([&] { return running->done; }));
        const Result outcome = outcomeOf(*running);
        if (c.alsoPossible && outcome == *c.alsoPossible)
            continue;
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(AiCallsTest, AnotherWorkspaceAsksNothing)
{
    try {
        awaitTask(session->library(QString(64, '0'), "aiText", {{"requestId", "r1"}}));
        ADD_FAILURE() << "another workspace's request ran";
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::workspaceChanged());
    }
    EXPECT_TRUE(ai.log().isEmpty());
}

TEST_F(AiCallsTest, AGeneratedPackIsLookedUpThenFetchedFromTheStorageHost)
{
    const QByteArray lookup = "/v1/vocabulary/jobs/j%2F1/download";
    ai.offerPack("j%2F1", "/packs/p1", {200, "{\"words\":[\"naïve\"]}", {}, {}});
    EXPECT_EQ(call("jobDownload", {{"jobId", "j/1"}}),
              (Result{{{"contents", "{\"words\":[\"naïve\"]}"}}, {}, {}}));
    ASSERT_EQ(emulator.requestsTo(QString::fromLatin1(lookup)).size(), 1);
    EXPECT_EQ(emulator.requestsTo(QString::fromLatin1(lookup)).at(0).method, "GET");
    EXPECT_EQ(emulator.requestsTo(QString::fromLatin1(lookup)).at(0).header("authorization"),
              QByteArray("Bearer id-1"));
    const AccountEmulator::Request fetched = ai.requestsTo("/packs/p1").at(0);
    EXPECT_EQ(fetched.rawQuery, "signature=s1");
    EXPECT_FALSE(fetched.header("authorization"));
}

TEST_F(AiCallsTest, PackDownloadsFailWithTheirTexts)
{
    const qsizetype bound = AccountSession::kMaxPackBytes;
    const Result notDownloaded = Result::of(failures::packNotDownloaded());
    struct Case
    {
        const char *name;
        AccountEmulatorAi::StoredFile file;
        Result expected;
    };
    const Case cases[] = {
        {"a redirect is not followed",
         {302, "", {{"Location", "/packs/other"}}, {}},
         notDownloaded},
        {"missing", {404, "{}", {}, {}}, notDownloaded},
        {"a success of another status", {203, "{}", {}, {}}, notDownloaded},
        {"at the bound",
         {200, QByteArray(bound, 'a'), {}, {}},
         {{{"contents", QString(bound, 'a')}}, {}, {}}},
        {"past the bound", {200, QByteArray(bound + 1, 'a'), {}, {}}, kUnreachable},
        {"not UTF-8", {200, "\xC3\x28", {}, {}}, kUnreachable},
    };
    ai.store("/packs/other", {200, "elsewhere", {}, {}});
    for (const Case &c : cases) {
        ai.offerPack("j", "/packs/p", c.file);
        EXPECT_EQ(call("jobDownload", {{"jobId", "j"}}), c.expected) << c.name;
    }
    EXPECT_TRUE(ai.requestsTo("/packs/other").isEmpty());
}

TEST_F(AiCallsTest, PackAddressesOffTheStorageHostAreRefusedBeforeAnyDownload)
{
    const QUrl origin(ai.origin());
    const QString otherPort = QStringLiteral("http://127.0.0.1:%1/p").arg(origin.port() + 1);
    const QJsonValue addresses[] = {
        QJsonValue(5),
        QJsonValue(),
        "http://localhost:" + QString::number(origin.port()) + "/p",
        otherPort,
        "http://user@127.0.0.1:" + QString::number(origin.port()) + "/p",
        "https://127.0.0.1:" + QString::number(origin.port()) + "/p",
        "/relative/p",
    };
    for (const QJsonValue &address : addresses) {
        QJsonObject answer{{"apiVersion", 1}};
        if (!address.isNull())
            answer.insert("url", address);
        emulator.failNext("/v1/vocabulary/jobs/j/download",
                          {AccountEmulator::Fault::Kind::Answer, 200, json(answer), {}});
        EXPECT_EQ(call("jobDownload", {{"jobId", "j"}}), kMalformed)
            << json({{"url", address}}).toStdString();
    }
    EXPECT_TRUE(ai.log().isEmpty());
    emulator.failNext(
        "/v1/vocabulary/jobs/j/download",
        {AccountEmulator::Fault::Kind::Answer, 404, R"({"error":{"code":"NOT_FOUND"}})", {}});
    EXPECT_EQ(call("jobDownload", {{"jobId", "j"}}), Result::of(failures::notFound()));
}

// A deployment's storage host: https without a port, and nothing else.
class AiPackStorageTest : public AiCallsTest
{
protected:
    void SetUp() override
    {
        storage = QUrl("https://storage.test");
        AiCallsTest::SetUp();
    }
};

TEST_F(AiPackStorageTest, OnlyHttpsAddressesOfTheHostWithoutPortOrUserAreFetched)
{
    const char *refused[] = {"https://storage.test:8443/p", "https://u:p@storage.test/p",
                             "http://storage.test/p", "https://other.test/p"};
    for (const char *address : refused) {
        emulator.failNext(
            "/v1/vocabulary/jobs/j/download",
            {AccountEmulator::Fault::Kind::Answer, 200, json({{"url", address}}), {}});
        EXPECT_EQ(call("jobDownload", {{"jobId", "j"}}), kMalformed) << address;
    }
    // The host does not resolve here: the address was taken and the fetch found no answer.
    emulator.failNext("/v1/vocabulary/jobs/j/download",
                      {AccountEmulator::Fault::Kind::Answer,
                       200,
                       json({{"url", "https://storage.test/packs/p?sig=1"}}),
                       {}});
    EXPECT_EQ(call("jobDownload", {{"jobId", "j"}}), Result::of(failures::packNotDownloaded()));
}

} // namespace
