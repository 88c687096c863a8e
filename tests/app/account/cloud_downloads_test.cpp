#include "account/account_failure.h"
#include "account_emulator.h"
#include "account_failure_printer.h"
#include "await_task.h"
#include "event_loop.h"
#include "platform/webview/cloud_downloads.h"
#include "task_probe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

using app::CloudDownloads;
using app::account::AccountFailure;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using Fault = AccountEmulator::Fault;

namespace {

const QString kNamespace = QString(64, QLatin1Char('b'));
const QByteArray kBook = QByteArrayLiteral("PK\x03\x04 a small book ").repeated(500);

Fault fault(Fault::Kind kind)
{
    Fault fault;
    fault.kind = kind;
    return fault;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const AccountFailure
    kUnsafe(QStringLiteral("UNAVAILABLE"),
            QStringLiteral(
                "The cloud source could not be downloaded safely. Your local book is unchanged."));

constexpr CloudDownloads::Limits kShortWaits{std::chrono::milliseconds(300),
                                            std::chrono::milliseconds(300)};

// The storage host is reached as the real one is: https through a proxy, a signed address.
class CloudDownloadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.start();
        emulator.useOverTls();
        emulator.serve("/book.epub", kBook);
        folder = CloudDownloads::folderOf(temporary.path(), kNamespace);
        description = QJsonObject{{"url", signedBook()},
                                  {"bytes", kBook.size()},
                                  {"sourceSha256", sha256(kBook)},
                                  {"sourceFormat", "epub"},
                                  {"sourceRevisionId", "rev-7"}};
    }

    QString signedBook() const { return emulator.signedUrl("GET", "/book.epub").toString(); }

    // The real downloader's waits unless a test of answers that stop gives short ones: a slow
    // handshake on a loaded machine must not pass for a host that stopped answering.
    std::unique_ptr<CloudDownloads> make(CloudDownloads::Limits limits = {})
    {
        return std::make_unique<CloudDownloads>(
            folder,
            [this](QString operation, QJsonObject options) -> QCoro::Task<QJsonValue> {
                asked.append({operation, options});
                if (operation == QLatin1String("download")) {
                    // A copy: the compiler would move the member out on co_return.
                    const QJsonValue answer = QJsonObject(description);
                    co_return answer;
                }
                co_return QJsonObject{{"passed", operation}};
            },
            QUrl(QStringLiteral("https://storage.test")), limits);
    }

    // The files in the folder, but for the locks each running downloader holds there.
    QStringList files() const
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.removeIf([](const QString &name) { return name.endsWith(".lock"); });
        return names;
    }

    std::optional<AccountFailure> downloadFailure(CloudDownloads &downloads)
    {
        try {
            awaitTask(downloads.request("downloadNative", {{"bookId", "b1"}}));
        } catch (const AccountFailure &failure) {
            return failure;
        }
        return std::nullopt;
    }

    AccountEmulator emulator;
    QTemporaryDir temporary;
    QString folder;
    QJsonObject description;
    QList<QPair<QString, QJsonObject>> asked;
};

} // namespace

TEST_F(CloudDownloadsTest, ASourceArrivesCheckedPrivateAndIsDeletedOnRelease)
{
    auto downloads = make();
    const QJsonObject result =
        awaitTask(downloads->request("downloadNative", {{"bookId", "b1"}})).toObject();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, "download");
    EXPECT_EQ(asked[0].second, (QJsonObject{{"bookId", "b1"}}));
    EXPECT_EQ(result.keys().size(), 6);
    const QString token = result.value("token").toString();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{16}$").match(token).hasMatch())
        << qPrintable(token);
    const QString path = folder + "/" + token + ".source";
    EXPECT_EQ(result.value("uri").toString(), QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(result.value("bytes").toInteger(), kBook.size());
    EXPECT_EQ(result.value("sourceSha256").toString(), sha256(kBook));
    EXPECT_EQ(result.value("sourceFormat").toString(), "epub");
    EXPECT_EQ(result.value("sourceRevisionId").toString(), "rev-7");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kBook);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    file.close();
    const auto request = emulator.requestsTo("/book.epub");
    ASSERT_EQ(request.size(), 1);
    EXPECT_EQ(request[0].host, AccountEmulator::kStorageHost);
    EXPECT_EQ(request[0].header("accept-encoding"), QByteArray("identity"));
    EXPECT_EQ(request[0].header("authorization"), std::nullopt);

    EXPECT_EQ(awaitTask(downloads->request("releaseNative", {{"token", token}})),
              QJsonValue(QJsonObject{{"released", true}}));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(awaitTask(downloads->request("releaseNative", {{"token", "unknown"}})),
              QJsonValue(QJsonObject{{"released", true}}));
    EXPECT_THROW(awaitTask(downloads->request("releaseNative", {{"token", token}, {"x", 1}})),
                 std::invalid_argument);

    // Every other operation is the account's.
    EXPECT_EQ(awaitTask(downloads->request("list", {{"limit", 5}})),
              QJsonValue(QJsonObject{{"passed", "list"}}));
    EXPECT_EQ(asked.last().second, (QJsonObject{{"limit", 5}}));
}

TEST_F(CloudDownloadsTest, EveryBrokenTransferFailsTheSameWayAndLeavesNoFile)
{
    // Only the answers that stop are waited for briefly.
    const CloudDownloads::Limits real;
    const CloudDownloads::Limits noHead{kShortWaits.head, real.gap};
    const CloudDownloads::Limits noBody{real.head, kShortWaits.gap};
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        CloudDownloads::Limits limits = {};
    };
    const Case cases[] = {
        {"digest mismatch", [&] { description["sourceSha256"] = QString(64, '0'); }},
        {"short body", [&] { emulator.serve("/book.epub", kBook.left(kBook.size() - 1)); }},
        {"long body", [&] { emulator.serve("/book.epub", kBook + "x"); }},
        {"not found",
         [&] { description["url"] = emulator.signedUrl("GET", "/missing").toString(); }},
        {"signature expired",
         [&] {
             description["url"] =
                 emulator.signedUrl("GET", "/book.epub", std::chrono::seconds(-1)).toString();
         }},
        {"signed for an upload",
         [&] { description["url"] = emulator.signedUrl("PUT", "/book.epub").toString(); }},
        {"redirect",
         [&] {
             Fault moved = fault(Fault::Kind::Answer);
             moved.status = 302;
             moved.headers = {{"Location", signedBook().toLatin1()}};
             emulator.failNext("/book.epub", moved);
         }},
        {"connection closed", [&] { emulator.failNext("/book.epub", fault(Fault::Kind::Close)); }},
        {"chunked",
         [&] {
             Fault chunked = fault(Fault::Kind::Answer);
             chunked.status = 200;
             chunked.body = kBook;
             chunked.headers = {{"Transfer-Encoding", "chunked"}};
             emulator.failNext("/book.epub", chunked);
         }},
        {"compressed",
         [&] {
             Fault compressed = fault(Fault::Kind::Answer);
             compressed.status = 200;
             compressed.body = kBook;
             compressed.headers = {{"Content-Encoding", "gzip"}};
             emulator.failNext("/book.epub", compressed);
         }},
        {"short body without a declared length",
         [&] {
             Fault unsized = fault(Fault::Kind::AnswerUntilClose);
             unsized.status = 200;
             unsized.body = kBook.left(kBook.size() - 1);
             emulator.failNext("/book.epub", unsized);
         }},
        {"no answer", [&] { emulator.failNext("/book.epub", fault(Fault::Kind::Hang)); }, noHead},
        {"body stops",
         [&] {
             // The emulator promises 100 bytes and sends one.
             description["bytes"] = 100;
             emulator.failNext("/book.epub", fault(Fault::Kind::HeadThenHang));
         },
         noBody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emulator.stop();
        emulator.clearLog();
        SetUp();
        c.arrange();
        auto downloads = make(c.limits);
        EXPECT_EQ(downloadFailure(*downloads), kUnsafe);
        EXPECT_TRUE(files().isEmpty()) << qPrintable(files().join(','));
        // Nothing is tried twice. A head waited for briefly may be given up on before the
        // request has even reached the host.
        if (c.limits.head == kShortWaits.head)
            EXPECT_LE(emulator.log().size(), 1);
        else
            EXPECT_EQ(emulator.log().size(), 1);
    }
}

TEST_F(CloudDownloadsTest, AnAnswerWithoutADeclaredLengthEndsWithItsConnection)
{
    Fault unsized = fault(Fault::Kind::AnswerUntilClose);
    unsized.status = 200;
    unsized.body = kBook;
    emulator.failNext("/book.epub", unsized);
    auto downloads = make();
    const QJsonObject result =
        awaitTask(downloads->request("downloadNative", {{"bookId", "b1"}})).toObject();
    QFile file(QUrl(result.value("uri").toString()).toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kBook);
}

TEST_F(CloudDownloadsTest, UnusableDescriptionsAreRefusedBeforeAnythingIsFetched)
{
    struct Case
    {
        const char *name;
        QString key;
        QJsonValue value;
    };
    const Case cases[] = {
        {"too large", "bytes", CloudDownloads::kMaxBytes + 1},
        {"empty", "bytes", 0},
        {"fractional size", "bytes", 10.5},
        {"size as text", "bytes", "10"},
        {"another host", "url", "https://example.org/book.epub"},
        {"another port", "url", "https://storage.test:8443/book.epub"},
        {"plain http", "url", "http://storage.test/book.epub"},
        {"user information", "url", "https://u:p@storage.test/book.epub"},
        {"url not a text", "url", 5},
        {"digest in capitals", "sourceSha256", sha256(kBook).toUpper()},
        {"unknown format", "sourceFormat", "exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        description = QJsonObject{{"url", signedBook()},
                                  {"bytes", kBook.size()},
                                  {"sourceSha256", sha256(kBook)},
                                  {"sourceFormat", "epub"}};
        description[c.key] = c.value;
        auto downloads = make();
        EXPECT_THROW(awaitTask(downloads->request("downloadNative", {{"bookId", "b1"}})),
                     std::invalid_argument);
        EXPECT_TRUE(files().isEmpty());
    }
    EXPECT_TRUE(emulator.log().isEmpty());
}

TEST_F(CloudDownloadsTest, LeftoversOfAnEarlierRunGoAndAClosedDownloaderRefuses)
{
    // While another instance runs, every source may be one of its own: none is swept.
    auto running = make();
    const QString kept =
        awaitTask(running->request("downloadNative", {})).toObject().value("token").toString();
    for (const char *name : {"old.source", "notes.txt"}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList all{"notes.txt", "old.source", kept + ".source"};
    all.sort();
    {
        const auto second = make();
        QStringList seen = files();
        seen.sort();
        EXPECT_EQ(seen, all);
    }
    running.reset();
    auto downloads = make();
    EXPECT_EQ(files(), QStringList{"notes.txt"});

    const QString token =
        awaitTask(downloads->request("downloadNative", {})).toObject().value("token").toString();
    EXPECT_TRUE(QFile::exists(folder + "/" + token + ".source"));
    description = QJsonObject{{"url", signedBook()},
                              {"bytes", kBook.size()},
                              {"sourceSha256", sha256(kBook)},
                              {"sourceFormat", "epub"}};
    const QJsonObject unrevised = awaitTask(downloads->request("downloadNative", {})).toObject();
    EXPECT_EQ(unrevised.value("sourceRevisionId"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(files().size(), 3);
    downloads->dispose();
    EXPECT_EQ(files(), QStringList{"notes.txt"});
    const AccountFailure closed(QStringLiteral("CANCELLED"),
                                QStringLiteral("The account workspace closed."));
    for (const char *operation : {"downloadNative", "releaseNative", "list"}) {
        try {
            awaitTask(downloads->request(operation, {{"token", token}}));
            ADD_FAILURE() << operation;
        } catch (const AccountFailure &failure) {
            EXPECT_EQ(failure, closed);
        }
    }
}

TEST_F(CloudDownloadsTest, ALinkedDownloadFolderIsRefused)
{
    const QString elsewhere = temporary.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    auto downloads = make();
    EXPECT_THROW(awaitTask(downloads->request("downloadNative", {})), std::runtime_error);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(CloudDownloadsTest, ClosingDuringADownloadEndsItAndLeavesNoFile)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disposed");
        emulator.clearLog();
        emulator.failNext("/book.epub", fault(Fault::Kind::Hang));
        auto downloads = make();
        auto pending = testsupport::probe(downloads->request("downloadNative", {}));
        // The file is recorded and opened just before the request goes out.
        ASSERT_TRUE(testsupport::waitUntil([&] { return files().size() == 1; }))
            << qPrintable(pending->errorText());
        if (destroy)
            downloads.reset();
        else
            downloads->dispose();
        ASSERT_TRUE(testsupport::waitUntil([&] { return pending->done; }));
        ASSERT_TRUE(pending->failed());
        try {
            std::rethrow_exception(pending->error);
        } catch (const AccountFailure &failure) {
            EXPECT_EQ(failure, kUnsafe);
        }
        EXPECT_TRUE(files().isEmpty());
    }
}
