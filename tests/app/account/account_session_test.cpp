#include "account/account_failure.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"
#include "secure_key_store_plugin.h"
#include "task_probe.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::account::AccountFailure;
using app::account::AccountIdentity;
using app::account::AccountSession;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using Fault = AccountEmulator::Fault;
namespace failures = app::account::failures;

namespace {

const QString kUid = QStringLiteral("uid-reader");
const QString kEmail = QStringLiteral("reader@example.org");
const QString kPassword = QStringLiteral("correct horse battery");

template<typename T> std::optional<AccountFailure> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (const AccountFailure &failure) {
        return failure;
    }
    return std::nullopt;
}

class AccountSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        // The service over TLS as in a real run; the identity provider in its emulator form
        // stays plain on loopback.
        emulator.useOverTls();
        emulator.addUser({kUid, kEmail, kPassword, 4});
    }

    app::account::AccountConfig config() const
    {
        app::account::AccountConfig config;
        config.apiKey = QString::fromLatin1(AccountEmulator::kApiKey);
        config.accountApi = QUrl(QStringLiteral("https://") + AccountEmulator::kAccountHost);
        config.aiApi = QUrl(QStringLiteral("https://") + AccountEmulator::kAccountHost);
        config.identityEmulator = QUrl(emulator.origin());
        config.accountsHost = QString::fromLatin1(AccountEmulator::kAccountsHost);
        config.tokenHost = QString::fromLatin1(AccountEmulator::kTokenHost);
        config.storageHost = QUrl(emulator.origin());
        app::account::checkAccountConfig(config);
        return config;
    }

    // A session as the account root builds it; every workspace it opens is recorded.
    std::unique_ptr<AccountSession> makeSession(channels::SecureKeyStore *keys = nullptr)
    {
        auto session = std::make_unique<AccountSession>(
            config(), app::account::createAccountPersistence(keys ? keys : &store), clock);
        session->setWorkspaceOpener([this](std::optional<AccountIdentity> identity,
                                           std::optional<QString> source) -> QCoro::Task<> {
            opened.append(identity ? identity->uid : QStringLiteral("local"));
            sources.append(source.value_or(QString()));
            if (holdWorkspace)
                co_await *holdWorkspace;
            if (failWorkspace && identity)
                throw AccountFailure(QStringLiteral("workspace"),
                                     QStringLiteral("The account library could not be opened."));
        });
        return session;
    }

    std::unique_ptr<AccountSession> signedIn()
    {
        auto session = makeSession();
        awaitTask(session->signIn(kEmail, kPassword, false, false));
        opened.clear();
        sources.clear();
        emulator.clearLog();
        return session;
    }

    QJsonObject savedSession() const
    {
        return QJsonDocument::fromJson(store.saved().value_or(QString()).toUtf8()).object();
    }

    AccountEmulator emulator;
    accounttest::MemoryKeyStore store;
    std::shared_ptr<testsupport::FakeScheduler> clock =
        std::make_shared<testsupport::FakeScheduler>();
    QStringList opened;
    QStringList sources;
    std::optional<app::Completer<bool>> holdWorkspace;
    bool failWorkspace = false;
};

} // namespace

TEST_F(AccountSessionTest, SignInVerifiesSavesAndOpensTheAccountWorkspace)
{
    auto session = makeSession();
    awaitTask(session->signIn(QStringLiteral("  ") + kEmail + QStringLiteral(" \t"), kPassword,
                              false, false));
    ASSERT_TRUE(session->identity());
    EXPECT_EQ(session->identity()->uid, kUid);
    EXPECT_EQ(session->identity()->email, kEmail);
    EXPECT_FALSE(session->busy());
    EXPECT_FALSE(session->offline());
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_EQ(session->accountRecord()->value("version").toInt(), 4);
    EXPECT_EQ(opened, QStringList{kUid});
    EXPECT_EQ(session->openNamespace(), session->accountNamespace());

    const QList<AccountEmulator::Request> signIns = emulator.requestsTo(QStringLiteral("signIn"));
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(signIns[0].body, QByteArray(R"({"email":"reader@example.org",)"
                                          R"("password":"correct horse battery",)"
                                          R"("returnSecureToken":true})"));
    const auto verification = emulator.requestsTo(QStringLiteral("account"));
    ASSERT_EQ(verification.size(), 1);
    EXPECT_EQ(verification[0].header("authorization"), QByteArray("Bearer id-1"));

    EXPECT_EQ(store.saved(), QStringLiteral(R"({"version":1,"project":"","uid":"uid-reader",)"
                                            R"("email":"reader@example.org",)"
                                            R"("refreshToken":"refresh-1"})"));
}

TEST_F(AccountSessionTest, ARestartRestoresTheSessionWithoutThePassword)
{
    signedIn().reset();
    auto restarted = makeSession();
    awaitTask(restarted->restore());
    ASSERT_TRUE(restarted->identity());
    EXPECT_EQ(restarted->identity()->email, kEmail);
    EXPECT_FALSE(restarted->offline());
    EXPECT_FALSE(restarted->busy());
    EXPECT_EQ(restarted->openNamespace(), restarted->accountNamespace());
    // The account root opens the restored workspace itself.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(emulator.requestsTo(QStringLiteral("signIn")).isEmpty());
    const auto renewals = emulator.requestsTo(QStringLiteral("token"));
    ASSERT_EQ(renewals.size(), 1);
    EXPECT_EQ(renewals[0].body, QByteArray("grant_type=refresh_token&refresh_token=refresh-1"));
    // The newest refresh token replaced the old one.
    EXPECT_EQ(savedSession().value("refreshToken"), QStringLiteral("refresh-2"));
}

TEST_F(AccountSessionTest, RestoringOfflineKeepsTheIdentityAndTheFirstUseRenews)
{
    signedIn().reset();
    const quint16 port = emulator.port();
    emulator.stop();
    auto session = makeSession();
    awaitTask(session->restore());
    EXPECT_TRUE(session->offline());
    EXPECT_EQ(session->identity()->uid, kUid);
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(session->openNamespace(), session->accountNamespace());

    emulator.start(port);
    QSignalSpy changes(session.get(), &AccountSession::changed);
    // The first use of a token renews it; leaving the offline state is announced.
    const QString token = awaitTask(session->freshToken(session->generation()));
    EXPECT_FALSE(token.isEmpty());
    EXPECT_FALSE(session->offline());
    EXPECT_GE(changes.size(), 1);
    EXPECT_EQ(emulator.requestsTo(QStringLiteral("token")).size(), 1);
}

TEST_F(AccountSessionTest, ARenewalCutOffMidAnswerAtStartRestoresOffline)
{
    signedIn().reset();
    emulator.failNext(QStringLiteral("token"),
                      testsupport::AccountEmulator::Fault{
                          testsupport::AccountEmulator::Fault::Kind::AnswerUntilClose,
                          200,
                          R"({"id_token":")",
                          {{"Content-Type", "application/json"}, {"Content-Length", "300"}}});
    auto session = makeSession();
    awaitTask(session->restore());
    EXPECT_TRUE(session->offline());
    EXPECT_EQ(session->identity()->uid, kUid);
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_EQ(session->openNamespace(), session->accountNamespace());
}

TEST_F(AccountSessionTest, SignOutClearsTheSavedSessionAndOpensTheLocalWorkspace)
{
    auto session = signedIn();
    awaitTask(session->signOut());
    EXPECT_EQ(session->identity(), std::nullopt);
    EXPECT_EQ(session->accountRecord(), std::nullopt);
    EXPECT_EQ(store.saved(), std::nullopt);
    EXPECT_EQ(opened, QStringList{QStringLiteral("local")});
    EXPECT_EQ(session->openNamespace(), std::nullopt);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(failureOf(session->account()), failures::signInToContinue());
}

TEST_F(AccountSessionTest, ARevokedRefreshTokenEndsSignedOutAndAsksForTheCredentials)
{
    signedIn().reset();
    const std::optional<QString> saved = store.saved();
    emulator.revokeRefreshTokens(kUid);
    auto session = makeSession();
    EXPECT_EQ(failureOf(session->restore()), failures::signInAgain());
    EXPECT_EQ(session->lastError(), QStringLiteral("Sign in again with your email and password."));
    EXPECT_EQ(session->identity(), std::nullopt);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(store.saved(), saved);
}

TEST_F(AccountSessionTest, ASavedSessionThatCannotBeUsedLeavesItUntouched)
{
    struct Case
    {
        const char *name;
        QString saved;
        bool reachable;
        QString lastError;
    };
    const Case cases[] = {
        {"not JSON", QStringLiteral("{oops"), true,
         QStringLiteral("Secure account storage could not be opened. Please retry.")},
        {"store unreachable", QStringLiteral("{}"), false,
         QStringLiteral("Secure account storage could not be opened. Please retry.")},
        {"too long", QString(40'001, QLatin1Char(' ')), true,
         QStringLiteral("The saved account session is invalid. Sign in again.")},
        {"breaks a rule", QStringLiteral(R"({"version":"1"})"), true,
         QStringLiteral("The saved account session could not be read. Sign in again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store.reachable = true;
        store.items.insert(
            QStringLiteral("tessik-reader-account\ntessik-reader-account:session-v1:"), c.saved);
        store.reachable = c.reachable;
        auto session = makeSession();
        EXPECT_ANY_THROW(awaitTask(session->restore()));
        EXPECT_EQ(session->lastError(), c.lastError);
        EXPECT_EQ(session->identity(), std::nullopt);
        EXPECT_FALSE(session->busy());
        store.reachable = true;
        EXPECT_EQ(store.saved(), c.saved);
    }
    EXPECT_TRUE(emulator.log().isEmpty());
}

TEST_F(AccountSessionTest, TokensAreRenewedOnlyWithinAMinuteOfExpiryAndRenewalsAreShared)
{
    auto session = signedIn();
    const quint64 generation = session->generation();
    // One hour lifetime: 61 seconds before its end the token is used unchanged.
    clock->advance(std::chrono::seconds(3600 - 61));
    EXPECT_EQ(awaitTask(session->freshToken(generation)), QStringLiteral("id-1"));
    EXPECT_TRUE(emulator.requestsTo(QStringLiteral("token")).isEmpty());

    clock->advance(std::chrono::seconds(2));
    const auto first = testsupport::probe(session->freshToken(generation));
    const auto second = testsupport::probe(session->freshToken(generation));
    ASSERT_TRUE(testsupport::waitUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->failed());
    ASSERT_FALSE(second->failed());
    EXPECT_EQ(*first->value, QStringLiteral("id-2"));
    EXPECT_EQ(*second->value, QStringLiteral("id-2"));
    EXPECT_EQ(emulator.requestsTo(QStringLiteral("token")).size(), 1);
    EXPECT_EQ(savedSession().value("refreshToken"), QStringLiteral("refresh-2"));
}

TEST_F(AccountSessionTest, ARenewalNamingAnotherUserChangesNothing)
{
    auto session = signedIn();
    clock->advance(std::chrono::seconds(3600));
    emulator.failNext(QStringLiteral("token"),
                      Fault{Fault::Kind::Answer,
                            200,
                            R"({"user_id":"someone-else","id_token":"x","refresh_token":"y",)"
                            R"("expires_in":"3600"})",
                            {}});
    EXPECT_EQ(failureOf(session->freshToken(session->generation())), failures::responseMismatch());
    EXPECT_EQ(session->identity()->uid, kUid);
    EXPECT_EQ(savedSession().value("refreshToken"), QStringLiteral("refresh-1"));
}

TEST_F(AccountSessionTest, MalformedGrantsAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray answer;
    };
    const QByteArray longToken(16'385, 't');
    const Case cases[] = {
        {"lifetime 0", R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":0})"},
        {"lifetime 86401",
         R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":"86401"})"},
        {"lifetime not whole",
         R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":3600.5})"},
        {"lifetime text with a point",
         R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":"3600.0"})"},
        {"token too long", R"({"localId":"u","idToken":")" + longToken +
                               R"(","refreshToken":"r","expiresIn":"3600"})"},
        {"no uid", R"({"idToken":"i","refreshToken":"r","expiresIn":"3600"})"},
        {"email not text",
         R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":"3600","email":1})"},
    };
    auto session = makeSession();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emulator.failNext(QStringLiteral("signIn"), Fault{Fault::Kind::Answer, 200, c.answer, {}});
        EXPECT_EQ(failureOf(session->signIn(kEmail, kPassword, false, false)),
                  failures::responseMismatch());
        EXPECT_EQ(session->lastError(), failures::responseMismatch().message());
        EXPECT_EQ(session->identity(), std::nullopt);
    }
    EXPECT_EQ(store.saved(), std::nullopt);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AccountSessionTest, RefusedInputChangesNothing)
{
    auto session = makeSession();
    QSignalSpy changes(session.get(), &AccountSession::changed);
    struct Case
    {
        QString email;
        QString password;
        bool create;
        AccountFailure failure;
    };
    const Case cases[] = {
        {QStringLiteral("   "), kPassword, false, failures::enterEmailAndPassword()},
        {QString(321, QLatin1Char('e')), kPassword, false, failures::enterEmailAndPassword()},
        {kEmail, QString(), false, failures::enterEmailAndPassword()},
        {kEmail, QString(4097, QLatin1Char('p')), false, failures::enterEmailAndPassword()},
        {kEmail, kPassword, true, failures::signupClosed()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(session->signIn(c.email, c.password, false, c.create)), c.failure);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_TRUE(emulator.log().isEmpty());

    auto signedInSession = signedIn();
    EXPECT_EQ(failureOf(signedInSession->signIn(kEmail, kPassword, true, false)),
              failures::copyOnlySignedOut());
}

TEST_F(AccountSessionTest, AWrongPasswordLeavesTheSessionSignedOut)
{
    auto session = makeSession();
    EXPECT_EQ(failureOf(session->signIn(kEmail, QStringLiteral("wrong"), false, false)),
              failures::signInAgain());
    EXPECT_EQ(session->lastError(), failures::signInAgain().message());
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(store.saved(), std::nullopt);
}

TEST_F(AccountSessionTest, AWorkspaceThatFailsToOpenRollsTheSignInBack)
{
    auto session = makeSession();
    failWorkspace = true;
    EXPECT_ANY_THROW(awaitTask(session->signIn(kEmail, kPassword, false, false)));
    failWorkspace = false;
    EXPECT_EQ(session->lastError(), QStringLiteral("The account library could not be opened."));
    EXPECT_EQ(opened, (QStringList{kUid, QStringLiteral("local")}));
    EXPECT_EQ(store.saved(), std::nullopt);
    EXPECT_EQ(session->identity(), std::nullopt);
    EXPECT_FALSE(session->busy());
}

TEST_F(AccountSessionTest, CancellingASignInAtItsWorkspaceSwitchRestoresWhatWasBefore)
{
    auto session = makeSession();
    holdWorkspace = app::Completer<bool>();
    const auto signIn = testsupport::probe(session->signIn(kEmail, kPassword, false, false));
    ASSERT_TRUE(testsupport::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_TRUE(session->busy());
    ASSERT_TRUE(store.saved());
    const auto cancel = testsupport::probe(session->cancelPending());
    const app::Completer<bool> held = *holdWorkspace;
    holdWorkspace.reset();
    held.complete(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return signIn->done && cancel->done; }));
    EXPECT_FALSE(cancel->failed());
    ASSERT_TRUE(signIn->failed());
    try {
        std::rethrow_exception(signIn->error);
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::cancelled());
    }
    EXPECT_EQ(opened, (QStringList{kUid, QStringLiteral("local")}));
    EXPECT_EQ(store.saved(), std::nullopt);
    EXPECT_EQ(session->identity(), std::nullopt);
    EXPECT_EQ(session->openNamespace(), std::nullopt);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(session->lastError(), std::nullopt);
}

TEST_F(AccountSessionTest, SigningOutWhileACallWaitsEndsThatCallWithCancelled)
{
    auto session = signedIn();
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Hang, 0, {}, {}});
    const auto call = testsupport::probe(session->account());
    ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.log().size() == 1; }));
    awaitTask(session->signOut());
    ASSERT_TRUE(testsupport::waitUntil([&] { return call->done; }));
    ASSERT_TRUE(call->failed());
    try {
        std::rethrow_exception(call->error);
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::cancelled());
    }
}

TEST_F(AccountSessionTest, PasswordResetDoesNotTellWhetherAnAddressHasAnAccount)
{
    auto session = makeSession();
    awaitTask(session->sendPasswordReset(QStringLiteral(" ") + kEmail));
    awaitTask(session->sendPasswordReset(QStringLiteral("nobody@example.org")));
    EXPECT_EQ(emulator.mails(), QStringList{kEmail});
    EXPECT_EQ(emulator.requestsTo(QStringLiteral("sendOobCode")).at(0).body,
              QByteArray(R"({"requestType":"PASSWORD_RESET","email":"reader@example.org"})"));
    EXPECT_EQ(failureOf(session->sendPasswordReset(QStringLiteral(" "))), failures::enterEmail());
    emulator.stop();
    EXPECT_EQ(failureOf(session->sendPasswordReset(kEmail)), failures::noConnection());
    EXPECT_FALSE(session->busy());
}

TEST_F(AccountSessionTest, DeletingTheAccountChecksThePasswordThenSignsOut)
{
    auto session = signedIn();
    EXPECT_EQ(failureOf(session->deleteAccount(QStringLiteral("wrong"))),
              failures::incorrectPassword());
    EXPECT_EQ(session->identity()->uid, kUid);
    EXPECT_TRUE(store.saved());
    EXPECT_EQ(failureOf(session->deleteAccount(QString())), failures::enterPassword());

    awaitTask(session->deleteAccount(kPassword));
    const auto deletions = emulator.requestsTo(QStringLiteral("deleteAccount"));
    ASSERT_EQ(deletions.size(), 1);
    const QRegularExpression body(QString::fromLatin1(
        R"re(^\{"requestId":"([0-9a-f]{16})","idempotencyKey":"([0-9a-f]{16})",)re"
        R"re("expectedVersion":4,"retainLocalData":true\}$)re"));
    const auto match = body.match(QString::fromUtf8(deletions[0].body));
    ASSERT_TRUE(match.hasMatch()) << deletions[0].body.toStdString();
    EXPECT_NE(match.captured(1), match.captured(2));
    EXPECT_FALSE(emulator.hasUser(kUid));
    EXPECT_EQ(session->identity(), std::nullopt);
    EXPECT_EQ(store.saved(), std::nullopt);
    EXPECT_EQ(opened, QStringList{QStringLiteral("local")});
}

TEST_F(AccountSessionTest, ADeletionWhoseSignOutFailsSaysTheAccountIsGone)
{
    auto session = signedIn();
    store.reachable = false;
    EXPECT_EQ(failureOf(session->deleteAccount(kPassword)), failures::deletedButStillSignedIn());
    EXPECT_FALSE(emulator.hasUser(kUid));
    EXPECT_EQ(session->lastError(),
              std::optional<QString>(QStringLiteral(
                  "The session could not be removed securely. Please retry sign out.")));
    store.reachable = true;
    awaitTask(session->signOut());
    EXPECT_EQ(store.saved(), std::nullopt);
}

TEST_F(AccountSessionTest, NoSecretReachesTheLog)
{
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); });
    {
        auto session = signedIn();
        clock->advance(std::chrono::seconds(3600));
        awaitTask(session->account());
        emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Answer, 503, "{}", {}});
        failureOf(session->account());
        awaitTask(session->signOut());
    }
    qInstallMessageHandler(previous);
    for (const QString &message : messages) {
        for (const QString &secret :
             {kPassword, QStringLiteral("refresh-1"), QStringLiteral("refresh-2"),
              QStringLiteral("id-1"), QStringLiteral("id-2"),
              QString::fromLatin1(AccountEmulator::kApiKey)})
            EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
}

// The real Secret Service, started for this run by the private-bus wrapper.
TEST_F(AccountSessionTest, SecretServiceKeepsTheSessionAcrossARestart)
{
    SecureKeyStorePlugin keys;
    {
        auto session = makeSession(&keys);
        awaitTask(session->signIn(kEmail, kPassword, false, false));
    }
    auto restarted = makeSession(&keys);
    awaitTask(restarted->restore());
    EXPECT_EQ(restarted->identity()->uid, kUid);
    EXPECT_EQ(emulator.requestsTo(QStringLiteral("signIn")).size(), 1);
    awaitTask(restarted->signOut());
    auto signedOut = makeSession(&keys);
    awaitTask(signedOut->restore());
    EXPECT_EQ(signedOut->identity(), std::nullopt);
}

TEST_F(AccountSessionTest, RequestsWaitThirtySecondsForAnAnswerAndCloudCallsSixtyFive)
{
    auto session = signedIn();
    const QString accountNamespace = *session->accountNamespace();
    emulator.failNext(QStringLiteral("account"), Fault{Fault::Kind::Hang, 0, {}, {}});
    emulator.failNext(QStringLiteral("/v1/library"), Fault{Fault::Kind::Hang, 0, {}, {}});
    const auto record = testsupport::probe(session->account());
    const auto list = testsupport::probe(
        session->library(accountNamespace, QStringLiteral("list"), QJsonObject()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.log().size() == 2; }));

    clock->advance(std::chrono::milliseconds(29'999));
    EXPECT_FALSE(record->done);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return record->done; }));
    ASSERT_TRUE(record->failed());
    try {
        std::rethrow_exception(record->error);
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::noConnection());
    }

    clock->advance(std::chrono::milliseconds(64'999 - 30'000));
    EXPECT_FALSE(list->done);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->done; }));
    ASSERT_TRUE(list->failed());
    try {
        std::rethrow_exception(list->error);
    } catch (const AccountFailure &failure) {
        EXPECT_EQ(failure, failures::noConnection());
    }
}

TEST_F(AccountSessionTest, TwoCloudCallsNearExpiryShareOneRenewal)
{
    struct Case
    {
        std::chrono::seconds left;
        int renewals;
    };
    for (const Case &c : {Case{std::chrono::seconds(61), 0}, Case{std::chrono::seconds(59), 1}}) {
        SCOPED_TRACE(c.left.count());
        emulator.stop();
        SetUp();
        auto session = signedIn();
        const QString signedInToken = awaitTask(session->freshToken(session->generation()));
        const QString signedInRefresh = savedSession().value("refreshToken").toString();
        clock->advance(std::chrono::seconds(3600) - c.left);
        const QString ns = *session->accountNamespace();
        const auto first = testsupport::probe(session->library(ns, "list", {}));
        const auto second = testsupport::probe(session->library(ns, "list", {{"cursor", "c"}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return first->done && second->done; }));
        ASSERT_FALSE(first->failed());
        ASSERT_FALSE(second->failed());
        EXPECT_EQ(emulator.requestsTo(QStringLiteral("token")).size(), c.renewals);
        const QList<AccountEmulator::Request> listed =
            emulator.requestsTo(QStringLiteral("/v1/library"));
        ASSERT_EQ(listed.size(), 2);
        // Both calls carry the same token: the one signed in with, or the one renewed once.
        EXPECT_EQ(listed[0].header("authorization"), listed[1].header("authorization"));
        const bool renewed =
            listed[0].header("authorization") != "Bearer " + signedInToken.toLatin1();
        EXPECT_EQ(renewed, c.renewals == 1);
        // A renewal's new refresh token is the one kept.
        EXPECT_EQ(savedSession().value("refreshToken").toString() != signedInRefresh, renewed);
    }
}

// Calls made while a renewal is on its way wait for that one renewal, however they use the
// token: its answer serves them all, and when it does not come in time each of them ends with
// the lost connection and the next call renews afresh with the refresh token still held.
TEST_F(AccountSessionTest, CallsMadeWhileARenewalIsOutEndWithItsOneOutcome)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        emulator.stop();
        SetUp();
        auto session = signedIn();
        const QString signedInRefresh = savedSession().value("refreshToken").toString();
        clock->advance(std::chrono::seconds(3600 - 59));
        emulator.failNext(QStringLiteral("token"), Fault{Fault::Kind::Held, 0, {}, {}});
        const QString ns = *session->accountNamespace();
        const auto first = testsupport::probe(session->library(ns, "list", {}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.heldOpen() == 1; }));
        const auto second = testsupport::probe(session->library(ns, "list", {{"cursor", "c"}}));
        const auto record = testsupport::probe(session->account());
        const auto allDone = [&] { return first->done && second->done && record->done; };
        if (answered) {
            EXPECT_EQ(emulator.releaseHeld(), 1);
            ASSERT_TRUE(testsupport::waitUntil(allDone));
            EXPECT_FALSE(first->failed());
            EXPECT_FALSE(second->failed());
            EXPECT_FALSE(record->failed());
            const QList<AccountEmulator::Request> listed =
                emulator.requestsTo(QStringLiteral("/v1/library"));
            ASSERT_EQ(listed.size(), 2);
            EXPECT_TRUE(emulator.authorizes(listed[0]));
            EXPECT_EQ(listed[0].header("authorization"), listed[1].header("authorization"));
            EXPECT_NE(savedSession().value("refreshToken").toString(), signedInRefresh);
        } else {
            clock->advance(std::chrono::seconds(30));
            ASSERT_TRUE(testsupport::waitUntil(allDone));
            for (const std::exception_ptr &error : {first->error, second->error, record->error}) {
                ASSERT_TRUE(error);
                try {
                    std::rethrow_exception(error);
                } catch (const AccountFailure &failure) {
                    EXPECT_EQ(failure, failures::noConnection());
                }
            }
            // The session gave up on the renewal and closed its connection.
            ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.heldOpen() == 0; }));
            EXPECT_EQ(emulator.releaseHeld(), 0);
            EXPECT_TRUE(emulator.requestsTo(QStringLiteral("/v1/library")).isEmpty());
            EXPECT_EQ(savedSession().value("refreshToken").toString(), signedInRefresh);
            const auto later = testsupport::probe(session->library(ns, "list", {}));
            ASSERT_TRUE(testsupport::waitUntil([&] { return later->done; }));
            EXPECT_FALSE(later->failed());
        }
        // One renewal for the three calls; after a lost one, one more for the next call, with
        // the same refresh token.
        const QList<AccountEmulator::Request> renewals =
            emulator.requestsTo(QStringLiteral("token"));
        ASSERT_EQ(renewals.size(), answered ? 1 : 2);
        for (const AccountEmulator::Request &renewal : renewals)
            EXPECT_EQ(renewal.body, "grant_type=refresh_token&refresh_token=" +
                                        QUrl::toPercentEncoding(signedInRefresh));
    }
}
