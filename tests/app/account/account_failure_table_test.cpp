// Every way an account call can fail, reached as the page reaches it: a message of the cloud
// channel, through the page host's downloads, to the session and the account service over TLS.
// Each row breaks one answer of the emulator and checks the exact code and text the page gets,
// that the session and its saved sign-in are as they should be afterwards and that no partial
// download is left; after the whole table no secret may be found in any file of the run's home
// or in anything the run logged.
#include "account/account_failure.h"
#include "account/cloud_library_channel.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "await_task.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"
#include "platform/webview/cloud_downloads.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using app::account::AccountFailure;
using app::account::AccountSession;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using Fault = AccountEmulator::Fault;

namespace {

const QString kUid = QStringLiteral("uid-reader");
const QString kEmail = QStringLiteral("reader@example.org");
const QString kPassword = QStringLiteral("correct horse battery");
const QByteArray kBook = QByteArrayLiteral("PK\x03\x04 a cloud book ").repeated(300);

// What the page saw: the code and message of an error reply, or of a failure of a call the
// account screens make.
struct Seen
{
    QString code;
    QString message;
    friend bool operator==(const Seen &, const Seen &) = default;
};

void PrintTo(const Seen &seen, std::ostream *out)
{
    *out << seen.code.toStdString() << ": " << seen.message.toStdString();
}

Fault answer(int status, QByteArray body)
{
    return Fault{Fault::Kind::Answer, status, std::move(body), {}};
}

Fault kind(Fault::Kind kind)
{
    Fault fault;
    fault.kind = kind;
    return fault;
}

class AccountFailureTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Anything the run writes on its own lands in this home.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            saved.append({name, qEnvironmentVariableIsSet(name)
                                    ? std::optional<QByteArray>(qgetenv(name))
                                    : std::nullopt});
            qputenv(name, home.path().toUtf8());
        }
        logged().clear();
        previousHandler =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
                logged().append(text);
            });
        emulator.start();
        emulator.useOverTls();
        emulator.addUser({kUid, kEmail, kPassword, 4});
        emulator.serve("/book.epub", kBook);
    }

    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        for (const auto &[name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    static QStringList &logged()
    {
        static QStringList messages;
        return messages;
    }

    app::account::AccountConfig config() const
    {
        app::account::AccountConfig config;
        config.apiKey = QString::fromLatin1(AccountEmulator::kApiKey);
        config.accountApi = QUrl(QStringLiteral("https://") + AccountEmulator::kAccountHost);
        config.aiApi = config.accountApi;
        config.identityEmulator = QUrl(emulator.origin());
        config.accountsHost = QString::fromLatin1(AccountEmulator::kAccountsHost);
        config.tokenHost = QString::fromLatin1(AccountEmulator::kTokenHost);
        config.storageHost = QUrl(QStringLiteral("https://") + AccountEmulator::kStorageHost);
        app::account::checkAccountConfig(config);
        return config;
    }

    // A fresh signed-in session with the page host's downloads in front of its gateway, as an
    // account workspace has them.
    void signIn()
    {
        downloads.reset();
        session = std::make_unique<AccountSession>(
            config(), app::account::createAccountPersistence(&store), clock);
        session->setWorkspaceOpener([](std::optional<app::account::AccountIdentity>,
                                       std::optional<QString>) -> QCoro::Task<> { co_return; });
        awaitTask(session->signIn(kEmail, kPassword, false, false));
        const QString ns = *session->accountNamespace();
        folder = app::CloudDownloads::folderOf(home.path() + "/tmp", ns);
        app::CloudDownloads::Limits limits;
        limits.head = std::chrono::milliseconds(400);
        limits.gap = std::chrono::milliseconds(400);
        AccountSession *const gateway = session.get();
        downloads = std::make_unique<app::CloudDownloads>(
            folder,
            [gateway, ns](QString operation, QJsonObject options) -> QCoro::Task<QJsonValue> {
                const QJsonObject value = co_await gateway->library(ns, operation, options);
                co_return value;
            },
            config().storageHost, limits);
        savedBefore = store.saved();
        noteSecrets();
    }

    Seen send(const QString &operation, const QJsonObject &options)
    {
        const QJsonObject message{{"channel", "tessik-cloud"}, {"version", 1},
                                  {"kind", "request"},         {"id", "cloud-7"},
                                  {"operation", operation},    {"options", options}};
        app::CloudDownloads *const through = downloads.get();
        const QJsonObject reply = awaitTask(app::account::handleCloudLibraryMessage(
            message, [through](QString op, QJsonObject opts) -> QCoro::Task<QJsonValue> {
                const QJsonValue value = co_await through->request(op, opts);
                co_return value;
            }));
        noteSecrets();
        EXPECT_EQ(reply.value("id"), QJsonValue("cloud-7"));
        const QJsonObject error = reply.value("error").toObject();
        return {error.value("code").toString(), error.value("message").toString()};
    }

    template<typename T> Seen failureOf(QCoro::Task<T> task)
    {
        try {
            awaitTask(task);
        } catch (const AccountFailure &failure) {
            noteSecrets();
            return {failure.code(), failure.message()};
        }
        noteSecrets();
        return {};
    }

    // Every token this run handed out or sent, taken from the traffic itself.
    void noteSecrets()
    {
        static const QRegularExpression refresh("refresh_token[\"=:]+\"?([^\"&,}]+)");
        for (const AccountEmulator::Request &request : emulator.log()) {
            if (const auto bearer = request.header("authorization"))
                secrets.insert(QString::fromLatin1(bearer->mid(7)));
            for (const auto &match : refresh.globalMatch(QString::fromUtf8(request.body)))
                secrets.insert(match.captured(1));
        }
        const QJsonObject savedJson =
            QJsonDocument::fromJson(store.saved().value_or(QString()).toUtf8()).object();
        if (savedJson.contains("refreshToken"))
            secrets.insert(savedJson.value("refreshToken").toString());
    }

    QStringList leftDownloads() const
    {
        QStringList left;
        QDirIterator files(folder, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            // The running workspace's lock stays by design; only sources count.
            const QString path = files.next();
            if (!path.endsWith(QLatin1String(".lock")))
                left.append(path);
        }
        return left;
    }

    QString signedBook() const { return emulator.signedUrl("GET", "/book.epub").toString(); }

    QByteArray downloadAnswer(const QString &digest) const
    {
        const QJsonObject body{{"apiVersion", 1},        {"url", signedBook()},
                               {"bytes", kBook.size()},  {"sourceSha256", digest},
                               {"sourceFormat", "epub"}, {"sourceRevisionId", "rev-1"}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }

    QString bookDigest() const
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(kBook, QCryptographicHash::Sha256).toHex());
    }

    QTemporaryDir home;
    QList<QPair<const char *, std::optional<QByteArray>>> saved;
    QtMessageHandler previousHandler = nullptr;
    AccountEmulator emulator;
    accounttest::MemoryKeyStore store;
    std::shared_ptr<testsupport::FakeScheduler> clock =
        std::make_shared<testsupport::FakeScheduler>();
    std::unique_ptr<AccountSession> session;
    std::unique_ptr<app::CloudDownloads> downloads;
    QString folder;
    std::optional<QString> savedBefore;
    QSet<QString> secrets;
};

} // namespace

TEST_F(AccountFailureTableTest, EveryFailureReachesThePageExactlyAndLosesNothing)
{
    const QString list = QStringLiteral("/v1/library");
    const QString download = QStringLiteral("/v1/library/b1/download");
    const QString bookRoute = QStringLiteral("/book.epub");
    const QJsonObject listing{{"limit", 5}};
    const QJsonObject bookOne{{"bookId", "b1"}};
    const Seen unsafe{"UNAVAILABLE",
                      "The cloud source could not be downloaded safely. Your local book is "
                      "unchanged."};
    const Seen couldNotConnect{"offline", "Could not connect. Your local data is unchanged."};
    const Seen invalid{"unavailable", "The account service returned an invalid response."};
    const Seen general{"UNAVAILABLE", "The cloud library request could not be completed."};

    struct Row
    {
        const char *name;
        std::function<Seen()> act;
        Seen expected;
    };
    const auto failingList = [&](Fault fault) {
        return [&, fault] {
            emulator.failNext(list, fault);
            return send("list", listing);
        };
    };
    // The web client sends a request again when its connection closes before any answer: twice
    // in all straight to the identity provider, four times through a tunnel to the service. A
    // dropped connection is one that drops every time.
    const auto drop = [&](const QString &route, int attempts) {
        for (int attempt = 0; attempt < attempts; ++attempt)
            emulator.failNext(route, kind(Fault::Kind::Close));
    };
    const auto failingDownload = [&](std::function<void()> arrange) {
        return [&, arrange] {
            emulator.failNext(download, answer(200, downloadAnswer(bookDigest())));
            arrange();
            return send("downloadNative", bookOne);
        };
    };
    const Row rows[] = {
        // The service's own error codes and the exchange's mapping of answers.
        {"quota",
         failingList(answer(400, R"({"error":{"code":"QUOTA_EXCEEDED"}})")),
         {"QUOTA_EXCEEDED", "Cloud storage is unavailable or its allowance is full."}},
        {"not found",
         failingList(answer(404, R"({"error":{"code":"NOT_FOUND"}})")),
         {"NOT_FOUND", "This cloud book or upload was not found."}},
        {"cursor expired",
         failingList(answer(410, R"({"error":{"code":"CURSOR_EXPIRED"}})")),
         {"CURSOR_EXPIRED", "Rebuilding sync without discarding pending edits."}},
        {"conflict",
         failingList(answer(409, R"({"error":{"code":"CONFLICT"}})")),
         {"CONFLICT",
          "The cloud record changed or the upload is still pending. Refresh or retry the "
          "action."}},
        {"invalid request",
         failingList(answer(400, R"({"error":{"code":"INVALID_REQUEST"}})")),
         {"INVALID_REQUEST", "The cloud source or request is invalid."}},
        {"refused token",
         failingList(answer(401, "{}")),
         {"auth", "Sign in again with your email and password."}},
        {"disabled user",
         failingList(answer(400, R"({"error":{"message":"USER_DISABLED"}})")),
         {"auth", "Sign in again with your email and password."}},
        {"email exists",
         failingList(answer(400, R"({"error":{"message":"EMAIL_EXISTS"}})")),
         {"email-exists", "An account already uses this email address. Sign in instead."}},
        {"too many",
         failingList(answer(429, "{}")),
         {"limited", "Too many attempts. Please try again later."}},
        {"throttled",
         failingList(answer(400, R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})")),
         {"limited", "Too many attempts. Please try again later."}},
        {"forbidden",
         failingList(answer(403, "{}")),
         {"request", "The account request could not be completed."}},
        {"service down",
         failingList(answer(503, "{}")),
         {"offline", "The account service is unavailable. Your local data is unchanged."}},
        {"error as text", failingList(answer(500, R"({"error":"broken"})")), couldNotConnect},
        {"connection dropped",
         [&] {
             drop(list, 4);
             return send("list", listing);
         },
         couldNotConnect},
        {"array", failingList(answer(200, "[]")), invalid},
        {"not json", failingList(answer(200, "<html>")), invalid},
        {"bad utf-8", failingList(answer(200, "{\"a\":\"\xff\"}")), invalid},
        {"redirect", failingList(answer(302, "moved")), invalid},
        // The gateway: answers of another interface version, malformed operations.
        {"other version",
         failingList(answer(200, R"({"apiVersion":2,"items":[]})")),
         {"CANCELLED", "The account workspace changed."}},
        {"unknown operation", [&] { return send("shred", {}); }, general},
        {"unexpected option",
         [&] {
             return send("list", {{"colour", "red"}});
         },
         general},
        {"option of a wrong type",
         [&] {
             return send("book", {{"bookId", 7}});
         },
         general},
        {"dot path",
         [&] {
             return send("book", {{"bookId", ".."}});
         },
         general},
        // Token grants: a renewal that is refused or names someone else, a wrong password
        // when deleting, a reset that cannot reach the provider.
        {"renewal of a revoked sign-in",
         [&] {
             clock->advance(std::chrono::seconds(3600));
             emulator.revokeRefreshTokens(kUid);
             return send("list", listing);
         },
         {"auth", "Sign in again with your email and password."}},
        {"renewal naming someone else",
         [&] {
             clock->advance(std::chrono::seconds(3600));
             emulator.failNext("token", answer(200, R"({"user_id":"someone-else","id_token":"x",)"
                                                    R"("refresh_token":"y","expires_in":"3600"})"));
             return send("list", listing);
         },
         {"auth", "The sign-in response did not match this account."}},
        {"renewal dropped",
         [&] {
             clock->advance(std::chrono::seconds(3600));
             drop("token", 2);
             return send("list", listing);
         },
         couldNotConnect},
        {"delete with a wrong password",
         [&] { return failureOf(session->deleteAccount(QStringLiteral("not the password"))); },
         {"auth", "That password is incorrect."}},
        {"reset while the provider is down",
         [&] {
             drop("sendOobCode", 2);
             return failureOf(session->sendPasswordReset(kEmail));
         },
         couldNotConnect},
        {"delete refused by the service",
         [&] {
             emulator.failNext("deleteAccount", answer(503, "{}"));
             return failureOf(session->deleteAccount(kPassword));
         },
         {"offline", "The account service is unavailable. Your local data is unchanged."}},
        // Downloads of a cloud source: every broken transfer reads the same and leaves no file.
        {"digest mismatch",
         [&] {
             emulator.failNext(download, answer(200, downloadAnswer(QString(64, '0'))));
             return send("downloadNative", bookOne);
         },
         unsafe},
        {"short body", failingDownload([&] {
             Fault shortBody = kind(Fault::Kind::AnswerUntilClose);
             shortBody.status = 200;
             shortBody.body = kBook.left(kBook.size() / 2);
             emulator.failNext(bookRoute, shortBody);
         }),
         unsafe},
        {"transfer closed",
         failingDownload([&] { emulator.failNext(bookRoute, kind(Fault::Kind::Close)); }), unsafe},
        {"transfer stalls",
         failingDownload([&] { emulator.failNext(bookRoute, kind(Fault::Kind::HeadThenHang)); }),
         unsafe},
        {"workspace closed",
         [&] {
             downloads->dispose();
             return send("downloadNative", bookOne);
         },
         {"CANCELLED", "The account workspace closed."}},
        {"storage refuses", failingDownload([&] { emulator.failNext(bookRoute, answer(403, "")); }),
         unsafe},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signIn();
        EXPECT_EQ(row.act(), row.expected);
        // The session stays as it was: a failed call never signs out or forgets the sign-in.
        ASSERT_TRUE(session->identity().has_value());
        EXPECT_EQ(session->identity()->uid, kUid);
        EXPECT_FALSE(session->busy());
        EXPECT_EQ(store.saved(), savedBefore);
        EXPECT_TRUE(leftDownloads().isEmpty()) << qPrintable(leftDownloads().join(", "));
        emulator.clearLog();
    }

    // One download that goes through, so that the run leaves a file of its own to look into.
    signIn();
    emulator.failNext(download, answer(200, downloadAnswer(bookDigest())));
    EXPECT_EQ(send("downloadNative", bookOne), Seen{});
    ASSERT_EQ(leftDownloads().size(), 1);

    // A whole run of failures leaves no secret behind: not in a file, not in the log.
    session.reset();
    QSet<QString> all = secrets;
    all.insert(kPassword);
    all.insert(QString::fromLatin1(AccountEmulator::kApiKey));
    all.remove(QString());
    ASSERT_GE(all.size(), 4);
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        ++scanned;
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        const QByteArray bytes = file.readAll();
        for (const QString &secret : all)
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << qPrintable(file.fileName());
    }
    EXPECT_GE(scanned, 1);
    for (const QString &message : logged())
        for (const QString &secret : all)
            EXPECT_FALSE(message.contains(secret)) << qPrintable(message);
}
