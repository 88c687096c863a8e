// An account page host and its web view against the account emulator over real TLS: the web
// view reaches the ".test" names through the emulator as its proxy and trusts the test authority
// only through the NSS database of its home, as a user's browser would.
#include "account_emulator.h"
#include "await_task.h"
#include "event_loop.h"
#include "platform/host/reader_folders.h"
#include "platform/webview/cloud_downloads.h"
#include "platform/webview/native_reader_transport.h"
#include "test_certificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace app;
using testsupport::AccountEmulator;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

const char kPage[] = R"HTML(<!doctype html><html><head><title>t</title></head><body><script>
const post = (kind, data) => TessikReaderHost.postMessage(JSON.stringify({kind, data}));
window.tessikReaderRuntime = { receive: () => {} };
window.tessikReaderCloudRespond = (t) => post('cloud', JSON.parse(t));
window.cloud = (id, operation, options) => TessikReaderCloud.postMessage(JSON.stringify(
  {channel: 'tessik-cloud', version: 1, kind: 'request', id, operation, options}));
window.transfer = async (id, url, init) => {
  try {
    const answer = await fetch(url, init);
    const text = await answer.text();
    post('transfer', {id, status: answer.status, text});
  } catch (e) {
    post('transfer', {id, error: e.name});
  }
};
post('ready', location.origin);
</script></body></html>)HTML";

const QByteArray kBook = QByteArrayLiteral("PK\x03\x04 a book from the cloud ").repeated(4000);

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("a test file could not be written");
}

// One emulator for the whole program: the web view's proxy and trust are set before it starts
// and cannot change afterwards.
class TlsEnvironment : public ::testing::Environment
{
public:
    static inline AccountEmulator *emulator = nullptr;

    void SetUp() override
    {
        emulator = new AccountEmulator;
        emulator->start();
        emulator->useOverTls();
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        testsupport::TestCertificateAuthority::shared().trustInNssDatabase(home.path());
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                flags + ' ' + emulator->chromiumProxyFlag().toLatin1());
    }

    void TearDown() override
    {
        delete emulator;
        emulator = nullptr;
    }

private:
    QTemporaryDir home;
};

[[maybe_unused]] ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

// Collects what the page posts, by kind.
struct Inbox
{
    QList<QJsonObject> all;

    std::optional<QJsonObject> find(const QString &kind, const QString &id) const
    {
        for (const QJsonObject &message : all) {
            const QJsonObject data = message.value("data").toObject();
            if (message.value("kind") == kind && data.value("id") == id)
                return data;
        }
        return std::nullopt;
    }
};

class AccountTlsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.clearLog();
        emulator.setPreflightRefused(false);
        emulator.serve("/books/b1.epub", kBook);
        description = QJsonObject{{"url", emulator.signedUrl("GET", "/books/b1.epub").toString()},
                                  {"bytes", kBook.size()},
                                  {"sourceSha256", sha256(kBook)},
                                  {"sourceFormat", "epub"},
                                  {"sourceRevisionId", "r1"}};
    }

    void TearDown() override
    {
        if (transport)
            awaitTask(transport->dispose());
    }

    void start()
    {
        const QString root = dir.filePath("share");
        QJsonObject manifest;
        for (const auto &[key, bytes] :
             QList<QPair<QString, QByteArray>>{{"assets/reader/reader.html", kPage},
                                               {"assets/reader-native-storage.js", "/*s*/"},
                                               {"assets/reader-native-ai.js", "/*a*/"},
                                               {"assets/reader-android.js", "/*d*/"}}) {
            manifest.insert(key, QJsonArray{key});
            writeFile(root + "/" + key, bytes);
        }
        writeFile(root + "/AssetManifest.json", QJsonDocument(manifest).toJson());
        messenger.setHandler(
            "tessik_reader/apple",
            [](const channels::MethodCall &, channels::ReplySink reply) { reply.success(); });
        ReaderTransportSetup setup;
        setup.accountNamespace = kNamespace;
        setup.cloudHandler = [this](QString operation, QJsonObject) -> QCoro::Task<QJsonValue> {
            if (operation != QLatin1String("download"))
                throw std::invalid_argument("only downloads here");
            const QJsonValue answer = QJsonObject(description);
            co_return answer;
        };
        setup.cloudStorage = QUrl(QStringLiteral("https://storage.test"));
        setup.messenger = &messenger;
        setup.assets = channels::AssetBundle(root);
        setup.port = 0;
        setup.applicationSupport = dir.filePath("support");
        setup.library = dir.filePath("library");
        transport = awaitTask(createReaderTransport(std::move(setup)));
        QObject::connect(transport.get(), &ReaderTransport::message,
                         [this](const QJsonValue &value) { inbox.all.append(value.toObject()); });
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::any_of(inbox.all.begin(), inbox.all.end(),
                                   [](const QJsonObject &m) { return m.value("kind") == "ready"; });
            },
            30000));
    }

    // Runs `script` in the page and waits for the page's message of `kind` and `id`.
    QJsonObject ask(const QString &kind, const QString &id, const QString &script)
    {
        awaitTask(transport->evaluate(script + QStringLiteral("; true")));
        EXPECT_TRUE(waitUntil([&] { return inbox.find(kind, id).has_value(); }, 30000))
            << qPrintable(id);
        return inbox.find(kind, id).value_or(QJsonObject());
    }

    // What the page sends as its Origin: the page server's address without its path.
    QString pageOrigin() const { return transport->origin().adjusted(QUrl::RemovePath).toString(); }

    // The sources in the download folder; the running host's own lock is none of them.
    QStringList downloadedFiles() const
    {
        QStringList names = QDir(CloudDownloads::folderOf(ReaderFolders::temporary(), kNamespace))
                                .entryList(QDir::Files);
        names.removeIf([](const QString &name) { return name.endsWith(".lock"); });
        return names;
    }

    static inline const QString kNamespace = QString(64, QLatin1Char('c'));
    AccountEmulator &emulator = *TlsEnvironment::emulator;
    QTemporaryDir dir;
    channels::Messenger messenger;
    QJsonObject description;
    std::unique_ptr<NativeReaderTransport> transport;
    Inbox inbox;
};

} // namespace

TEST_F(AccountTlsPageTest, ThePageHostDownloadsACloudSourceOverTlsAndReleasesIt)
{
    start();
    const QJsonObject reply =
        ask("cloud", "cloud-1", "cloud('cloud-1', 'downloadNative', {bookId: 'b1'})");
    const QJsonObject value = reply.value("value").toObject();
    ASSERT_FALSE(value.isEmpty()) << QJsonDocument(reply).toJson().constData();
    QFile file(QUrl(value.value("uri").toString()).toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    EXPECT_EQ(file.readAll(), kBook);
    file.close();
    const auto fetched = emulator.requestsTo("/books/b1.epub");
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched[0].host, AccountEmulator::kStorageHost);

    const QJsonObject released = ask("cloud", "cloud-2",
                                     "cloud('cloud-2', 'releaseNative', {token: '" +
                                         value.value("token").toString() + "'})");
    EXPECT_EQ(released.value("value"), QJsonValue(QJsonObject{{"released", true}}));
    EXPECT_FALSE(file.exists());

    // A source that does not match its description never reaches the page.
    description["sourceSha256"] = QString(64, QLatin1Char('0'));
    const QJsonObject refused =
        ask("cloud", "cloud-3", "cloud('cloud-3', 'downloadNative', {bookId: 'b1'})");
    EXPECT_EQ(refused.value("error"),
              QJsonValue(QJsonObject{
                  {"code", "UNAVAILABLE"},
                  {"message", "The cloud source could not be downloaded safely. Your local book "
                              "is unchanged."}}));
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

TEST_F(AccountTlsPageTest, ThePageUploadsToTheStorageHostOnlyWhereItsPolicyAllowsIt)
{
    start();
    struct Case
    {
        const char *name;
        bool pageOriginAllowed;
        bool preflightRefused;
    };
    const Case cases[] = {
        {"allowed", true, false},
        {"preflight refused", true, true},
        {"another origin allowed", false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/uploads/" + QByteArray::number(++n) + ".epub";
        emulator.setAllowedOrigin(c.pageOriginAllowed ? pageOrigin().toLatin1()
                                                      : QByteArray(AccountEmulator::kPageOrigin));
        emulator.setPreflightRefused(c.preflightRefused);
        emulator.clearLog();
        const QString id = QStringLiteral("put-%1").arg(n);
        const QJsonObject answer =
            ask("transfer", id,
                QStringLiteral("transfer('%1', '%2', {method: 'PUT', body: 'an uploaded book', "
                               "headers: {'content-type': 'application/epub+zip'}})")
                    .arg(id, emulator.signedUrl("PUT", path).toString()));
        const bool allowed = c.pageOriginAllowed && !c.preflightRefused;
        const auto preflights = emulator.requestsTo(QStringLiteral("OPTIONS ") + path);
        ASSERT_EQ(preflights.size(), 1);
        EXPECT_EQ(preflights[0].header("origin"), pageOrigin().toLatin1());
        EXPECT_EQ(preflights[0].header("access-control-request-method"), QByteArray("PUT"));
        if (allowed) {
            EXPECT_EQ(answer.value("status"), 200) << QJsonDocument(answer).toJson().constData();
            EXPECT_EQ(emulator.object(path), QByteArray("an uploaded book"));
        } else {
            EXPECT_EQ(answer.value("error"), "TypeError");
            EXPECT_EQ(emulator.object(path), std::nullopt);
            EXPECT_EQ(emulator.requestsTo(QString::fromLatin1(path)).size(), 0)
                << "the upload went out without an allowed preflight";
        }
    }

    // What was uploaded reads back across origins with a signed address for reading.
    emulator.setAllowedOrigin(pageOrigin().toLatin1());
    const QJsonObject read =
        ask("transfer", "get",
            "transfer('get', '" + emulator.signedUrl("GET", "/uploads/1.epub").toString() + "')");
    EXPECT_EQ(read.value("status"), 200);
    EXPECT_EQ(read.value("text"), "an uploaded book");
}
