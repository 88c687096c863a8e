#include "account/account_failure.h"
#include "account/cloud_library_channel.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "emulated_reader_test.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using app::account::AccountFailure;
using app::account::AccountSession;
using app::account::handleCloudLibraryMessage;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
namespace failures = app::account::failures;

namespace {

QJsonObject request(const QJsonValue &id, const QString &operation, const QJsonObject &options)
{
    return {{"channel", "tessik-cloud"}, {"version", 1},      {"kind", "request"}, {"id", id},
            {"operation", operation},    {"options", options}};
}

QJsonObject errorReply(const QJsonValue &id, const QString &code, const QString &message)
{
    return {{"channel", "tessik-cloud"},
            {"version", 1},
            {"kind", "reply"},
            {"id", id},
            {"error", QJsonObject{{"code", code}, {"message", message}}}};
}

QJsonObject unavailable(const QJsonValue &id)
{
    return errorReply(id, "UNAVAILABLE", "The cloud library request could not be completed.");
}

// A message of exactly `bytes` bytes once encoded, padded in one option.
QJsonObject sized(const QString &operation, qsizetype bytes)
{
    QJsonObject message = request("cloud-1", operation, {{"requestId", ""}});
    const qsizetype frame = QJsonDocument(message).toJson(QJsonDocument::Compact).size();
    message.insert("options", QJsonObject{{"requestId", QString(bytes - frame, 'x')}});
    return message;
}

app::CloudHandler echo()
{
    return [](QString operation, QJsonObject options) -> QCoro::Task<QJsonValue> {
        co_return QJsonObject{{"operation", operation}, {"options", options}};
    };
}

QJsonObject handled(const QJsonValue &message, app::CloudHandler handler = echo())
{
    return awaitTask(handleCloudLibraryMessage(message, std::move(handler)));
}

} // namespace

TEST(CloudLibraryChannel, RepliesToEveryMessageAndAddressesWhatItCan)
{
    EXPECT_EQ(handled(request("cloud-7", "list", {}), nullptr),
              errorReply("cloud-7", "AUTH_REQUIRED", "Sign in before using the cloud library."));
    EXPECT_EQ(handled(request("cloud-1234567890123", "list", {})),
              unavailable("cloud-1234567890123"));
    EXPECT_EQ(handled(request(5, "list", {})), unavailable(QJsonValue::Null));
    QJsonObject noId = request("cloud-1", "list", {});
    noId.remove("id");
    EXPECT_EQ(handled(noId), unavailable(QJsonValue::Null));
    QJsonObject replyKind = request("cloud-1", "list", {});
    replyKind.insert("kind", "reply");
    EXPECT_EQ(handled(replyKind), unavailable(QJsonValue::Null));
    QJsonObject noOptions = request("cloud-2", "list", {});
    noOptions.remove("options");
    EXPECT_EQ(handled(noOptions), unavailable("cloud-2"));
    EXPECT_EQ(handled(QJsonArray{1}), unavailable(QJsonValue::Null));

    const QJsonObject success = handled(request("cloud-3", "book", {{"bookId", "b"}}));
    EXPECT_EQ(success.value("id"), QJsonValue("cloud-3"));
    EXPECT_EQ(success.value("value").toObject().value("operation"), QJsonValue("book"));
    EXPECT_FALSE(success.contains("error"));
}

TEST(CloudLibraryChannel, AccountFailuresReachThePageUnchanged)
{
    const app::CloudHandler refusing = [](QString, QJsonObject) -> QCoro::Task<QJsonValue> {
        throw failures::conflict();
        co_return QJsonValue();
    };
    EXPECT_EQ(handled(request("cloud-4", "list", {}), refusing),
              errorReply("cloud-4", failures::conflict().code(), failures::conflict().message()));
    const app::CloudHandler broken = [](QString, QJsonObject) -> QCoro::Task<QJsonValue> {
        throw std::runtime_error("internal detail");
        co_return QJsonValue();
    };
    EXPECT_EQ(handled(request("cloud-5", "list", {}), broken), unavailable("cloud-5"));
}

TEST(CloudLibraryChannel, EachOperationHasItsOwnSizeLimit)
{
    struct Case
    {
        const char *operation;
        qsizetype bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"syncPush", 2'000'000, true}, {"syncPush", 2'000'001, false}, {"aiText", 3'000'000, true},
        {"aiText", 3'000'001, false},  {"list", 131'072, true},        {"list", 131'073, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.bytes));
        const QJsonObject reply = handled(sized(c.operation, c.bytes));
        EXPECT_EQ(reply.contains("value"), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(reply, unavailable(QJsonValue::Null));
        }
    }
}

namespace {

class AccountGatewayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.addUser({"uid-g", "g@example.org", "password", 1});
        app::account::AccountConfig config = accounttest::plainEmulatorConfig(emulator);
        config.accountApi = QUrl(emulator.origin() + "/ignored/base?x=1");
        session =
            std::make_unique<AccountSession>(config, app::account::createAccountPersistence(&store),
                                             std::make_shared<testsupport::FakeScheduler>());
        awaitTask(session->signIn("g@example.org", "password", false, false));
        emulator.clearLog();
    }

    QJsonObject library(const QString &operation, const QJsonObject &options)
    {
        return awaitTask(session->library(*session->accountNamespace(), operation, options));
    }

    // The failure of an operation, as the page would see it in its reply.
    QJsonObject refusal(const QString &operation, const QJsonObject &options)
    {
        const QString ns = *session->accountNamespace();
        const app::CloudHandler gateway = [this, ns](QString op,
                                                     QJsonObject opts) -> QCoro::Task<QJsonValue> {
            auto pending = session->library(ns, op, opts);
            const QJsonObject value = co_await pending;
            co_return value;
        };
        return handled(request("cloud-9", operation, options), gateway).value("error").toObject();
    }

    AccountEmulator emulator;
    accounttest::MemoryKeyStore store;
    std::unique_ptr<AccountSession> session;
};

} // namespace

TEST_F(AccountGatewayTest, OperationsBecomeRequestsOfTheAccountInterface)
{
    struct Case
    {
        const char *operation;
        QJsonObject options;
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray body;
    };
    const Case cases[] = {
        {"list",
         {{"cursor", "c1"}, {"limit", 500}},
         "GET",
         "/v1/library",
         "cursor=c1&limit=50",
         ""},
        {"list", {{"cursor", 3}}, "GET", "/v1/library", "limit=50", ""},
        {"syncPull",
         {{"cursor", "a b&c"}},
         "GET",
         "/v1/sync/pull",
         "limit=20&cursor=a%20b%26c",
         ""},
        {"book", {{"bookId", "a/b?c"}}, "GET", "/v1/library/a%2Fb%3Fc", "", ""},
        {"download",
         {{"bookId", "b"}, {"revisionId", "r1"}},
         "GET",
         "/v1/library/b/download",
         "revisionId=r1",
         ""},
        {"remove",
         {{"bookId", "b"}},
         "DELETE",
         "/v1/library/b",
         "",
         R"({"requestId":null,"idempotencyKey":null,"expectedVersion":null})"},
        {"complete",
         {{"uploadId", "u"}, {"idempotencyKey", "k"}, {"requestId", "r"}},
         "POST",
         "/v1/library/uploads/u/complete",
         "",
         R"({"requestId":"r","idempotencyKey":"k"})"},
        {"syncPush",
         {{"requestId", "r"}, {"operations", QJsonArray{}}},
         "POST",
         "/v1/sync/push",
         "",
         R"({"operations":[],"requestId":"r"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        emulator.clearLog();
        const QJsonObject answer = library(c.operation, c.options);
        EXPECT_EQ(answer.value("apiVersion"), QJsonValue(1));
        ASSERT_EQ(emulator.log().size(), 1);
        const AccountEmulator::Request &sent = emulator.log().at(0);
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.rawQuery, c.query);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer id-1"));
    }
}

TEST_F(AccountGatewayTest, MalformedOperationsAreRefusedWithoutARequest)
{
    const QJsonObject general{{"code", "UNAVAILABLE"},
                              {"message", "The cloud library request could not be completed."}};
    struct Case
    {
        const char *name;
        const char *operation;
        QJsonObject options;
    };
    const Case cases[] = {
        {"unknown operation", "format", {}},
        {"unexpected key", "book", {{"bookId", "b"}, {"extra", 1}}},
        {"id of 513 characters", "book", {{"bookId", QString(513, 'b')}}},
        {"empty id", "book", {{"bookId", ""}}},
        {"id not a text", "book", {{"bookId", 5}}},
        {"id with U+0000", "book", {{"bookId", QString("a") + QChar(u'\0')}}},
        {"current segment", "book", {{"bookId", "."}}},
        {"parent segment", "remove", {{"bookId", ".."}}},
        {"status with an option", "aiStatus", {{"x", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.operation, c.options), general);
    }
    EXPECT_TRUE(emulator.log().isEmpty());
}

TEST_F(AccountGatewayTest, AnswersOfAnotherVersionOrWorkspaceAreDropped)
{
    emulator.failNext(
        "/v1/library",
        {AccountEmulator::Fault::Kind::Answer, 200, R"({"apiVersion":2,"items":[]})", {}});
    EXPECT_EQ(refusal("list", {}),
              (QJsonObject{{"code", "CANCELLED"}, {"message", "The account workspace changed."}}));
    try {
        awaitTask(session->library(QString(64, 'a'), "list", {}));
        ADD_FAILURE() << "another workspace's operation ran";
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::workspaceChanged());
    }
    emulator.failNext(
        "/v1/library/b",
        {AccountEmulator::Fault::Kind::Answer, 404, R"({"error":{"code":"NOT_FOUND"}})", {}});
    EXPECT_EQ(refusal("book", {{"bookId", "b"}}),
              (QJsonObject{{"code", "NOT_FOUND"},
                           {"message", "This cloud book or upload was not found."}}));
}

TEST_F(AccountGatewayTest, StatusAndCancelAnswerForTheAiInterface)
{
    EXPECT_EQ(library("aiStatus", {}), (QJsonObject{{"available", false}}));
    emulator.clearLog();
    EXPECT_EQ(library("aiCancel", {{"requestId", "r/1"}}), (QJsonObject{{"cancelled", true}}));
    ASSERT_EQ(emulator.log().size(), 1);
    EXPECT_EQ(emulator.log().at(0).path, QByteArray("/v1/ai/r%2F1/cancel"));
    EXPECT_EQ(emulator.log().at(0).body, QByteArray(R"({"requestId":"r/1"})"));
    // A cancel the service refuses is still a cancel for the page.
    emulator.failNext("/v1/ai/r2/cancel", {AccountEmulator::Fault::Kind::Answer, 500, "{}", {}});
    EXPECT_EQ(library("aiCancel", {{"requestId", "r2"}}), (QJsonObject{{"cancelled", true}}));
}
