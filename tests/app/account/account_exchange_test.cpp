#include "account/account_exchange.h"
#include "account/account_failure.h"
#include "account_emulator.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "event_loop.h"
#include "task_probe.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

using app::account::AccountFailure;
using app::account::ExchangeRequest;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using Fault = AccountEmulator::Fault;
namespace failures = app::account::failures;

namespace {

// The service is reached as a client reaches the real one: https through a proxy, the server's
// certificate checked against the trusted authorities.
class AccountExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.useOverTls();
    }

    ExchangeRequest accountRequest() const
    {
        ExchangeRequest request;
        request.uri = QUrl(QStringLiteral("https://account.test/v1/account"));
        request.method = "GET";
        return request;
    }

    std::optional<AccountFailure> failureOf(ExchangeRequest request)
    {
        try {
            awaitTask(exchange.request(std::move(request), generation));
        } catch (const AccountFailure &failure) {
            return failure;
        }
        return std::nullopt;
    }

    std::optional<AccountFailure> failureOfAnswer(int status, QByteArray body)
    {
        emulator.failNext(QStringLiteral("account"),
                          Fault{Fault::Kind::Answer, status, std::move(body), {}});
        return failureOf(accountRequest());
    }

    AccountEmulator emulator;
    quint64 generation = 1;
    app::account::AccountExchange exchange{std::make_shared<app::SystemScheduler>(),
                                           [this](quint64 asked) { return asked == generation; },
                                           std::chrono::milliseconds(400)};
};

} // namespace

TEST_F(AccountExchangeTest, ErrorAnswersSelectOneConstantFailure)
{
    struct Case
    {
        int status;
        const char *body;
        std::optional<AccountFailure> failure;
    };
    const Case cases[] = {
        {200, R"({"ok":true})", std::nullopt},
        {302, "<html>moved</html>", failures::invalidResponse()},
        {200, "[]", failures::invalidResponse()},
        {200, "\xff\xfe{}", failures::invalidResponse()},
        {404, "not json", failures::invalidResponse()},
        {400, R"({"error":{"code":"NOT_FOUND"}})", failures::notFound()},
        {400, R"({"error":{"code":"QUOTA_EXCEEDED"}})", failures::quotaExceeded()},
        {400, R"({"error":{"code":"CURSOR_EXPIRED"}})", failures::cursorExpired()},
        {400, R"({"error":{"code":"INVALID_REQUEST"}})", failures::invalidRequest()},
        {429, R"({"error":{"code":"CONFLICT"}})", failures::conflict()},
        {400, R"({"error":{"message":"EMAIL_EXISTS"}})", failures::emailExists()},
        {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", failures::signInAgain()},
        {400, R"({"error":{"message":"USER_DISABLED"}})", failures::signInAgain()},
        {401, "{}", failures::signInAgain()},
        {400, R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})", failures::limited()},
        {429, "{}", failures::limited()},
        {403, "{}", failures::requestRefused()},
        {400, R"({"error":{"code":"not-ours","message":"OTHER"}})", failures::requestRefused()},
        {503, "{}", failures::serviceUnavailable()},
        {500, R"({"error":"text"})", failures::noConnection()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.status));
        EXPECT_EQ(failureOfAnswer(c.status, c.body), c.failure);
    }
    // Nothing was followed: one request per case.
    EXPECT_EQ(emulator.log().size(), static_cast<qsizetype>(std::size(cases)));
}

TEST_F(AccountExchangeTest, TheAnswerSizeBoundIsExact)
{
    auto padded = [](qsizetype size) {
        const QByteArray frame = R"({"a":""})";
        return QByteArray(R"({"a":")") + QByteArray(size - frame.size(), 'x') + "\"}";
    };
    EXPECT_EQ(failureOfAnswer(200, padded(65'536)), std::nullopt);
    EXPECT_EQ(failureOfAnswer(200, padded(65'537)), failures::invalidResponse());
    ExchangeRequest small = accountRequest();
    small.maxBytes = 100;
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Answer, 200, padded(101), {}});
    EXPECT_EQ(failureOf(small), failures::invalidResponse());
}

TEST_F(AccountExchangeTest, SendsPlainRequestsWithoutCookiesOrCompression)
{
    emulator.failNext(QStringLiteral("account"),
                      Fault{Fault::Kind::Answer, 200, "{}", {{"Set-Cookie", "session=stolen"}}});
    EXPECT_EQ(failureOf(accountRequest()), std::nullopt);
    ExchangeRequest post = accountRequest();
    post.method = "POST";
    post.withJson(R"({"b":1,"a":2})").withBearer(QStringLiteral("id-token"));
    failureOf(post);
    ASSERT_EQ(emulator.log().size(), 2);
    const AccountEmulator::Request &sent = emulator.log().at(1);
    EXPECT_EQ(sent.header("accept-encoding"), QByteArray("identity"));
    EXPECT_EQ(sent.header("cookie"), std::nullopt);
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer id-token"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(sent.body, QByteArray(R"({"b":1,"a":2})"));
}

TEST_F(AccountExchangeTest, AStaleGenerationMakesNoRequest)
{
    generation = 2;
    try {
        awaitTask(exchange.request(accountRequest(), 1));
        ADD_FAILURE() << "a stale request ran";
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::cancelled());
    }
    EXPECT_EQ(exchange.pendingCount(), 0);
    // The next request is the first one the emulator sees.
    failureOf(accountRequest());
    EXPECT_EQ(emulator.log().size(), 1);
}

TEST_F(AccountExchangeTest, AbortingEndsWaitingRequestsWithCancelled)
{
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Hang, 0, {}, {}});
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::HeadThenHang, 0, {}, {}});
    const auto head = testsupport::probe(exchange.request(accountRequest(), generation));
    const auto body = testsupport::probe(exchange.request(accountRequest(), generation));
    ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.log().size() == 2; }));
    EXPECT_EQ(exchange.pendingCount(), 2);
    ++generation;
    exchange.abortAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return head->done && body->done; }));
    for (const auto &outcome : {head, body}) {
        ASSERT_TRUE(outcome->failed());
        try {
            std::rethrow_exception(outcome->error);
        } catch (const AccountFailure &failure) {
            EXPECT_EQ(failure, failures::cancelled());
        }
    }
    EXPECT_EQ(exchange.pendingCount(), 0);
}

TEST_F(AccountExchangeTest, LostAnswersAreOfflineWhileCurrent)
{
    ExchangeRequest quick = accountRequest();
    quick.timeout = std::chrono::milliseconds(300);
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Hang, 0, {}, {}});
    EXPECT_EQ(failureOf(quick), failures::noConnection());
    // The head arrived, then the body stopped for longer than the gap allows.
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::HeadThenHang, 0, {}, {}});
    EXPECT_EQ(failureOf(accountRequest()), failures::noConnection());
    // The web client itself tries a request four times, each through a new tunnel, when
    // connections close unanswered; the exchange adds no attempt of its own.
    emulator.clearLog();
    for (int attempt = 0; attempt < 4; ++attempt)
        emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Close, 0, {}, {}});
    EXPECT_EQ(failureOf(accountRequest()), failures::noConnection());
    EXPECT_EQ(emulator.log().size(), 4);
    // The connection closes in the middle of the body, with its length declared or in chunks.
    const QList<QPair<QByteArray, QByteArray>> cutHeads[] = {
        {{"Content-Type", "application/json"}, {"Content-Length", "40"}},
        {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
    };
    const QByteArray cutBodies[] = {R"({"users":[{"localId":)", "28\r\n{\"users\":[{\"localId\":"};
    for (int at = 0; at < 2; ++at) {
        emulator.failNext(QStringLiteral("account"),
                          Fault{Fault::Kind::AnswerUntilClose, 200, cutBodies[at], cutHeads[at]});
        EXPECT_EQ(failureOf(accountRequest()), failures::noConnection()) << "cut " << at;
    }
    emulator.stop();
    EXPECT_EQ(failureOf(accountRequest()), failures::noConnection());
}

TEST_F(AccountExchangeTest, ALostAnswerOfAStaleOperationIsCancelled)
{
    ExchangeRequest quick = accountRequest();
    quick.timeout = std::chrono::milliseconds(300);
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Hang, 0, {}, {}});
    const auto outcome = testsupport::probe(exchange.request(quick, generation));
    ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.log().size() == 1; }));
    ++generation;
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->failed());
    try {
        std::rethrow_exception(outcome->error);
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::cancelled());
    }
}

TEST_F(AccountExchangeTest, AServerWhoseCertificateIsNotTrustedIsNeverTalkedTo)
{
    const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    QSslConfiguration system = trusting;
    system.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(system);
    // A client of its own: the fixture's keeps the configuration its connections were made with.
    app::account::AccountExchange distrusting{std::make_shared<app::SystemScheduler>(),
                                              [](quint64) { return true; },
                                              std::chrono::milliseconds(400)};
    std::optional<AccountFailure> untrusted;
    try {
        awaitTask(distrusting.request(accountRequest(), generation));
    } catch (const AccountFailure &failure) {
        untrusted = failure;
    }
    QSslConfiguration::setDefaultConfiguration(trusting);
    EXPECT_EQ(untrusted, failures::noConnection());
    EXPECT_TRUE(emulator.log().isEmpty()) << "the request went out over a connection it refused";

    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Answer, 200, "{}", {}});
    EXPECT_EQ(failureOf(accountRequest()), std::nullopt);
    ASSERT_EQ(emulator.log().size(), 1);
    EXPECT_EQ(emulator.log()[0].host, AccountEmulator::kAccountHost);
}
