// The account emulator's cloud library and sync, reached through the account session's own
// requests and, for book files, through the signed storage addresses it hands out.
#include "account/account_failure.h"
#include "account/session/account_session.h"
#include "account_emulator.h"
#include "account_emulator_library.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "emulated_reader_test.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "memory_key_store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>

using app::account::AccountFailure;
using app::account::AccountSession;
using testsupport::AccountEmulator;
using testsupport::AccountEmulatorLibrary;
using testsupport::awaitTask;
namespace failures = app::account::failures;

namespace {

const QByteArray kBook = "a book's bytes, as the reader keeps them";

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class AccountEmulatorLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.usePlainStorage(true);
        emulator.addUser({"uid-a", "a@example.org", "password", 1});
        emulator.addUser({"uid-b", "b@example.org", "password", 1});
        a = signedIn("a@example.org");
        b = signedIn("b@example.org");
    }

    std::unique_ptr<AccountSession> signedIn(const QString &email)
    {
        auto session =
            std::make_unique<AccountSession>(accounttest::plainEmulatorConfig(emulator),
                                             app::account::createAccountPersistence(&store),
                                             std::make_shared<testsupport::FakeScheduler>());
        awaitTask(session->signIn(email, "password", false, false));
        return session;
    }

    static QJsonObject call(AccountSession &session, const QString &operation,
                            const QJsonObject &options)
    {
        return awaitTask(session.library(*session.accountNamespace(), operation, options));
    }

    static std::optional<AccountFailure> refusal(AccountSession &session, const QString &operation,
                                                 const QJsonObject &options)
    {
        try {
            call(session, operation, options);
        } catch (const AccountFailure &failure) {
            return failure;
        }
        return std::nullopt;
    }

    static QJsonObject reservation(const QJsonValue &expectedVersion, const QString &key)
    {
        return {{"requestId", "r"},        {"idempotencyKey", key},
                {"bookId", "book-1"},      {"expectedVersion", expectedVersion},
                {"restoreDeleted", false}, {"sourceFormat", "epub"},
                {"bytes", kBook.size()},   {"sourceSha256", sha256(kBook)},
                {"title", "The Keeper"},   {"author", "Ada"},
                {"coverPng", QJsonValue()}};
    }

    // What the storage host answers a request to a signed address: its status and body.
    QPair<int, QByteArray> transfer(const QByteArray &method, const QString &url,
                                    const QByteArray &body = {})
    {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        EXPECT_TRUE(testsupport::waitUntil([reply] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return {status, answer};
    }

    AccountEmulator emulator;
    AccountEmulatorLibrary library{emulator};
    accounttest::MemoryKeyStore store;
    QNetworkAccessManager network;
    std::unique_ptr<AccountSession> a;
    std::unique_ptr<AccountSession> b;
};

} // namespace

TEST_F(AccountEmulatorLibraryTest, ABookIsReservedPutCompletedListedDownloadedAndRemoved)
{
    const QJsonObject reserved = call(*a, "reserve", reservation(QJsonValue(), "k1"));
    EXPECT_EQ(call(*a, "reserve", reservation(QJsonValue(), "k1")), reserved);
    const QString url = reserved.value("url").toString();
    EXPECT_TRUE(url.startsWith(emulator.origin() + "/storage/")) << url.toStdString();
    EXPECT_EQ(reserved.value("headers"),
              QJsonObject({{"Content-Type", "application/octet-stream"}}));
    EXPECT_EQ(transfer("PUT", QString(url).replace("signature=", "signature=0")).first, 403);
    EXPECT_EQ(transfer("PUT", url, kBook).first, 200);

    const QJsonObject completed =
        call(*a, "complete", {{"uploadId", reserved.value("uploadId")}, {"idempotencyKey", "k2"}});
    const QJsonObject book = completed.value("book").toObject();
    EXPECT_EQ(book.value("version"), 1);
    EXPECT_EQ(book.value("sourceSha256"), sha256(kBook));
    EXPECT_EQ(book.value("deleted"), false);
    EXPECT_EQ(call(*a, "complete", {{"uploadId", reserved.value("uploadId")}}), completed);
    EXPECT_EQ(call(*a, "list", {}).value("items"), QJsonArray{book});
    EXPECT_EQ(call(*a, "list", {}).value("nextCursor"), QJsonValue(QJsonValue::Null));
    // Another user's library holds nothing of it.
    EXPECT_EQ(call(*b, "list", {}).value("items"), QJsonArray());
    EXPECT_EQ(refusal(*b, "download", {{"bookId", "book-1"}}), failures::notFound());

    const QJsonObject download = call(*a, "download", {{"bookId", "book-1"}});
    EXPECT_EQ(download.value("bytes"), kBook.size());
    EXPECT_EQ(download.value("sourceRevisionId"), book.value("revisionId"));
    EXPECT_EQ(transfer("GET", download.value("url").toString()),
              (QPair<int, QByteArray>{200, kBook}));

    // A reservation made against an older version than the account holds is refused.
    EXPECT_EQ(refusal(*a, "reserve", reservation(QJsonValue(), "k3")), failures::conflict());
    EXPECT_EQ(refusal(*a, "remove", {{"bookId", "book-1"}, {"expectedVersion", 7}}),
              failures::conflict());
    const QJsonObject removed =
        call(*a, "remove", {{"bookId", "book-1"}, {"expectedVersion", 1}}).value("book").toObject();
    EXPECT_EQ(removed.value("deleted"), true);
    EXPECT_EQ(removed.value("version"), 2);
    EXPECT_EQ(refusal(*a, "download", {{"bookId", "book-1"}}), failures::notFound());
}

TEST_F(AccountEmulatorLibraryTest, AnUploadWhoseFileDidNotArriveWholeIsNeverCompleted)
{
    const struct Case
    {
        const char *name;
        std::optional<QByteArray> put;
    } cases[] = {
        {"nothing put", std::nullopt},
        {"a short file", kBook.chopped(1)},
        {"other bytes of the same size", QByteArray(kBook.size(), 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reserved = call(*a, "reserve", reservation(QJsonValue(), c.name));
        if (c.put) {
            EXPECT_EQ(transfer("PUT", reserved.value("url").toString(), *c.put).first, 200);
        }
        EXPECT_EQ(refusal(*a, "complete", {{"uploadId", reserved.value("uploadId")}}),
                  failures::invalidRequest());
        EXPECT_EQ(call(*a, "upload", {{"uploadId", reserved.value("uploadId")}}).value("status"),
                  "reserved");
    }
    EXPECT_TRUE(library.books("uid-a").isEmpty());
    EXPECT_EQ(call(*a, "list", {}).value("items"), QJsonArray());
}

TEST_F(AccountEmulatorLibraryTest, SyncPullsEveryChangeAndTheBaselineTheNewestOfEachThing)
{
    const QString hash = sha256(kBook);
    const auto edit = [&hash](const char *id, const char *key, int page) {
        return QJsonObject{{"id", id},
                           {"kind", "bookmark"},
                           {"book", hash},
                           {"key", key},
                           {"value", QJsonObject{{"chapterId", "c"}, {"page", page}}},
                           {"changedAt", page}};
    };
    const QJsonObject pushed = call(
        *a, "syncPush",
        {{"requestId", "r"},
         {"deviceId", "device-a"},
         {"operations", QJsonArray{edit("e1", "b1", 1), edit("e2", "b1", 2), edit("e3", "b2", 3),
                                   QJsonObject{{"id", "e4"}, {"kind", "unknown"}}}}});
    EXPECT_EQ(pushed.value("accepted"), QJsonArray({"e1", "e2", "e3"}));
    EXPECT_EQ(pushed.value("rejected").toArray().at(0).toObject().value("id"), "e4");

    const QJsonObject pulled = call(*a, "syncPull", {{"cursor", "p0"}});
    EXPECT_EQ(pulled.value("operations").toArray().size(), 3);
    EXPECT_EQ(pulled.value("cursor"), "p3");
    EXPECT_EQ(pulled.value("hasMore"), false);
    EXPECT_EQ(call(*a, "syncPull", {{"cursor", "p3"}}).value("operations"), QJsonArray());

    const QJsonObject baseline = call(*a, "syncBaseline", {});
    QStringList ids;
    for (const QJsonValue &operation : baseline.value("operations").toArray())
        ids.append(operation.toObject().value("id").toString());
    EXPECT_EQ(ids, (QStringList{"e2", "e3"}));
    EXPECT_EQ(baseline.value("cursor"), "p3");
    // Another user's log is their own.
    EXPECT_EQ(call(*b, "syncBaseline", {}).value("operations"), QJsonArray());

    library.expireCursors("uid-a");
    for (const char *cursor : {"p0", "p3", "elsewhere"})
        EXPECT_EQ(refusal(*a, "syncPull", {{"cursor", cursor}}), failures::cursorExpired())
            << cursor;
    EXPECT_EQ(call(*a, "syncBaseline", {}).value("cursor"), "p3");
    EXPECT_EQ(call(*a, "syncPull", {{"cursor", "p3"}}).value("hasMore"), false);
}
