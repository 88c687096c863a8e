#include "await_task.h"
#include "event_loop.h"
#include "platform/host/reader_folders.h"
#include "platform/webview/cloud_downloads.h"
#include "platform/webview/mobile_apple_browser.h"
#include "platform/webview/native_reader_transport.h"
#include "platform/webview/page_secret_interceptor.h"
#include "sqlite_pragma.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace app;
using testsupport::awaitTask;
using testsupport::pragmaOf;
using testsupport::waitUntil;

namespace {

const char kPage[] = R"HTML(<!doctype html><html><head><title>t</title></head><body><script>
const post = (kind, data) => TessikReaderHost.postMessage(JSON.stringify({kind, data}));
window.tessikReaderRuntime = { receive: (text) => {
  if (text.includes('"throw"')) throw new Error('refused');
  post('received', text);
} };
window.tessikReaderNativeSqliteRespond = (t) => post('storage', JSON.parse(t));
window.tessikReaderAndroidRespond = (t) => post('android', JSON.parse(t));
window.tessikReaderNativeAiRespond = (t) => post('ai', JSON.parse(t));
window.tessikReaderCloudRespond = (t) => post('cloud', JSON.parse(t));
window.tessikReaderAndroidEvent = (e) => post('event', e);
post('early', {search: location.search, file: window.tessikReaderNativeFileBase});
TessikReaderStorage.postMessage(JSON.stringify({id: 's1', operation: 'open'}));
TessikReaderStorage.postMessage(JSON.stringify({id: 's2', operation: 'dispose'}));
TessikReaderAndroid.postMessage(JSON.stringify({id: 'a1', plugin: 'Echo', method: 'm',
                                                accountScope: 'forged'}));
TessikReaderAndroid.postMessage(JSON.stringify({id: 'a2', plugin: 'Failing', method: 'm'}));
TessikReaderAndroid.postMessage(JSON.stringify({id: 'a3', plugin: 'ReaderFontStore',
                                                method: 'stat', options: {hash: 'bad'}}));
TessikReaderAndroid.postMessage(JSON.stringify({id: 'a4', plugin: 'Echo', method: 'm',
                                                options: {pad: 'p'.repeat(100000)}}));
[['a5', '{"a":'], ['a6', '{"a":"' + 'x'.repeat(100000)], ['a7', '1],[2'],
 ['a8', '[' + '1,'.repeat(50000) + '2]']].forEach(([id, text]) =>
  TessikReaderAndroid.postMessage(JSON.stringify({id, plugin: 'Verbatim', method: 'm',
                                                  options: {text}})));
TessikReaderAi.postMessage(JSON.stringify({id: 'i1', method: 'getStatus'}));
TessikReaderAi.postMessage(JSON.stringify({id: 'i2', method: 'setKey'}));
TessikReaderCloud.postMessage('"' + 'b'.repeat(2999999) + '"');
TessikReaderCloud.postMessage('"' + 'a'.repeat(2999998) + '"');
</script></body></html>)HTML";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The executable's side of the native channels, as far as the page host uses it.
struct FakeExecutable
{
    channels::Messenger messenger;
    QList<channels::MethodCall> scopes;
    QList<QJsonObject> requests;
    std::optional<channels::ChannelError> refuseScope;

    FakeExecutable()
    {
        messenger.setHandler("tessik_reader/apple", [this](const channels::MethodCall &call,
                                                           channels::ReplySink reply) {
            if (call.method == "configureScope") {
                scopes.append(call);
                if (refuseScope)
                    reply(*refuseScope);
                else
                    reply.success();
                return;
            }
            const QJsonObject request = QJsonDocument::fromJson(call.text().toUtf8()).object();
            requests.append(request);
            if (request.value("plugin") == "Failing")
                reply.error("native-reader", "Boom", QJsonValue("{\"n\":1}"));
            else if (request.value("plugin") == "Verbatim")
                reply.success(request.value("options").toObject().value("text").toString());
            else
                reply.success(
                    QString::fromUtf8(QJsonDocument(QJsonObject{{"echo", request}}).toJson()));
        });
        messenger.setHandler("tessik_reader/native_ai", [](const channels::MethodCall &call,
                                                           channels::ReplySink reply) {
            reply.success(call.method == "getStatus" ? "{\"saved\":true}" : "{}");
        });
    }
};

class ReaderTransportTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FakeExecutable native;
    QList<qsizetype> cloudSizes;

    ReaderTransportSetup setup(std::optional<QString> scope = std::nullopt)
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
        ReaderTransportSetup s;
        s.accountNamespace = scope;
        s.messenger = &native.messenger;
        s.assets = channels::AssetBundle(root);
        s.port = 0;
        s.applicationSupport = dir.filePath("support");
        s.library = dir.filePath("library");
        s.cloudMessages = [this](QJsonValue message, CloudHandler) -> QCoro::Task<QJsonObject> {
            cloudSizes.append(message.toString().size());
            co_return QJsonObject{{"size", message.toString().size()}};
        };
        FontPickerPanels panels;
        panels.openFonts = [](FontPickerPanels::FilesAnswer answer) { answer({}); };
        panels.chooseFolder = [](FontPickerPanels::FolderAnswer answer) { answer({}); };
        s.fontPanels = panels;
        return s;
    }

    QString startFailure(ReaderTransportSetup s)
    {
        try {
            awaitTask(createReaderTransport(std::move(s)));
            return QStringLiteral("started");
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
};

// Collects the page's host messages by kind.
struct Inbox
{
    QList<QJsonObject> all;
    QList<QJsonObject> of(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &m : all) {
            if (m.value("kind") == kind)
                found.append(m);
        }
        return found;
    }
    QJsonObject reply(const QString &kind, const QString &id) const
    {
        for (const QJsonObject &m : of(kind)) {
            if (m.value("data").toObject().value("id") == id)
                return m.value("data").toObject();
        }
        return {};
    }
};

TEST_F(ReaderTransportTest, ThePageTalksOnEveryChannelBothWays)
{
    auto transport = awaitTask(createReaderTransport(setup()));
    Inbox inbox;
    QObject::connect(transport.get(), &ReaderTransport::message,
                     [&](const QJsonValue &value) { inbox.all.append(value.toObject()); });
    transport->view()->resize(400, 300);
    transport->view()->show();
    ASSERT_TRUE(waitUntil(
        [&] {
            return inbox.of("cloud").size() == 1 && inbox.of("ai").size() == 2 &&
                   inbox.of("android").size() == 8 && inbox.of("storage").size() == 2;
        },
        30000))
        << inbox.all.size();
    EXPECT_EQ(native.scopes.size(), 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(native.scopes[0].argument));

    const QJsonObject early = inbox.of("early").value(0).value("data").toObject();
    EXPECT_EQ(early.value("search"), "");
    EXPECT_EQ(early.value("file"),
              transport->origin().toString() + "native-file/" + transport->fileToken());

    EXPECT_EQ(inbox.reply("storage", "s1"), QJsonObject({{"id", "s1"}, {"value", QJsonValue()}}));
    EXPECT_EQ(inbox.reply("storage", "s2").value("error"), "Unknown native SQLite operation");

    const QJsonObject echoed = inbox.reply("android", "a1").value("value").toObject();
    EXPECT_EQ(echoed.value("echo").toObject().value("accountScope"), QJsonValue())
        << "the page's own scope is replaced";
    EXPECT_EQ(inbox.reply("android", "a2"), QJsonObject({{"id", "a2"},
                                                         {"error", "Boom"},
                                                         {"code", "native-reader"},
                                                         {"details", QJsonObject{{"n", 1}}}}));
    EXPECT_EQ(inbox.reply("android", "a3"),
              QJsonObject({{"id", "a3"}, {"error", "Native operation failed."}}));
    EXPECT_EQ(inbox.reply("android", "a4")
                  .value("value")
                  .toObject()
                  .value("echo")
                  .toObject()
                  .value("options"),
              QJsonObject({{"pad", QString(100000, u'p')}}))
        << "a large answer reaches the page whole";
    // Answers that are not one JSON value, small or large, fail; a large valid one passes.
    for (const char *id : {"a5", "a6", "a7"})
        EXPECT_EQ(inbox.reply("android", id),
                  QJsonObject({{"id", id}, {"error", "Native operation failed."}}))
            << id;
    EXPECT_EQ(inbox.reply("android", "a8").value("value").toArray().size(), 50001);

    EXPECT_EQ(inbox.reply("ai", "i1"),
              QJsonObject({{"id", "i1"}, {"value", QJsonObject{{"saved", true}}}}));
    EXPECT_EQ(inbox.reply("ai", "i2"),
              QJsonObject({{"id", "i2"}, {"error", "Native AI request failed."}}));

    EXPECT_EQ(cloudSizes, QList<qsizetype>{2999998})
        << "a message of 3,000,001 characters is dropped, one of 3,000,000 handled";
    EXPECT_EQ(inbox.of("cloud")[0].value("data").toObject().value("size").toInt(), 2999998);

    awaitTask(transport->send(QJsonObject{{"hello", 1}}));
    ASSERT_TRUE(waitUntil([&] { return !inbox.of("received").isEmpty(); }));
    EXPECT_EQ(inbox.of("received")[0].value("data"), "{\"hello\":1}");
    EXPECT_THROW(awaitTask(transport->send(QJsonObject{{"throw", 1}})), std::runtime_error);
    EXPECT_EQ(awaitTask(transport->evaluate("JSON.stringify({a: 1})")), QJsonValue("{\"a\":1}"));
    EXPECT_THROW(awaitTask(transport->evaluate("null")), std::runtime_error);

    auto event = [&](const QJsonValue &scope, int n) {
        const QJsonObject e{{"plugin", "App"},
                            {"event", "appStateChange"},
                            {"value", QJsonObject{{"n", n}}},
                            {"accountScope", scope}};
        native.messenger.invoke(NativeReaderTransport::kEventChannel,
                                {"event", QString::fromUtf8(QJsonDocument(e).toJson())});
    };
    event(QString(64, 'a'), 1);
    event(QJsonValue(), 2);
    ASSERT_TRUE(waitUntil([&] { return !inbox.of("event").isEmpty(); }));
    testsupport::drainEvents();
    ASSERT_EQ(inbox.of("event").size(), 1);
    EXPECT_EQ(inbox.of("event")[0].value("data").toObject().value("value").toObject().value("n"),
              2);

    // Once the page is no longer "/reader.html", the checked channels answer nothing. Back on
    // it, the same channels answer later requests: each answers in order, so an answer to the
    // requests made elsewhere would have come first.
    auto *page = static_cast<QWebEngineView *>(transport->view())->page();
    const QUrl readerAddress = page->url();
    page->runJavaScript(
        "history.pushState({}, '', '/elsewhere.html');"
        "TessikReaderStorage.postMessage(JSON.stringify({id: 'late', operation: 'open'}));"
        "TessikReaderAi.postMessage(JSON.stringify({id: 'late', method: 'getStatus'}));"
        "post('moved', location.pathname);");
    ASSERT_TRUE(waitUntil([&] { return !inbox.of("moved").isEmpty(); }));
    page->runJavaScript("history.pushState({}, '', " +
                        QJsonDocument(QJsonArray{readerAddress.toString()})
                            .toJson(QJsonDocument::Compact)
                            .mid(1)
                            .chopped(1) +
                        ");");
    ASSERT_TRUE(waitUntil([&] { return page->url() == readerAddress; }));
    page->runJavaScript(
        "TessikReaderStorage.postMessage(JSON.stringify({id: 'back', operation: 'open'}));"
        "TessikReaderAi.postMessage(JSON.stringify({id: 'back', method: 'getStatus'}));");
    ASSERT_TRUE(waitUntil([&] {
        return !inbox.reply("storage", "back").isEmpty() && !inbox.reply("ai", "back").isEmpty();
    }));
    EXPECT_TRUE(inbox.reply("storage", "late").isEmpty());
    EXPECT_TRUE(inbox.reply("ai", "late").isEmpty());

    // After disposal the page's host messages reach no one. A request on the native channel,
    // which travels the same way after them, shows that they arrived.
    awaitTask(transport->dispose());
    const qsizetype before = inbox.all.size();
    page->runJavaScript(
        "post('after', 1);"
        "TessikReaderAndroid.postMessage(JSON.stringify({id: 'after', plugin: 'Echo', "
        "method: 'm'}));");
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(native.requests.begin(), native.requests.end(),
                           [](const QJsonObject &r) { return r.value("id") == "after"; });
    }));
    EXPECT_EQ(inbox.all.size(), before) << "no message after disposal";
    EXPECT_FALSE(native.messenger.hasHandler(NativeReaderTransport::kEventChannel));
}

TEST_F(ReaderTransportTest, AnAccountPageCarriesItsScope)
{
    const QString scope(64, 'e');
    auto transport = awaitTask(createReaderTransport(setup(scope)));
    Inbox inbox;
    QObject::connect(transport.get(), &ReaderTransport::message,
                     [&](const QJsonValue &value) { inbox.all.append(value.toObject()); });
    ASSERT_TRUE(waitUntil([&] { return !inbox.reply("android", "a1").isEmpty(); }, 30000));
    EXPECT_EQ(native.scopes[0].text(), scope);
    EXPECT_EQ(inbox.of("early")[0].value("data").toObject().value("search"),
              "?accountScope=" + scope);
    EXPECT_EQ(inbox.reply("android", "a1")
                  .value("value")
                  .toObject()
                  .value("echo")
                  .toObject()
                  .value("accountScope"),
              scope);
    EXPECT_TRUE(QFileInfo(dir.filePath("support/accounts/" + scope)).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath("library/CapacitorDatabase/accounts/" + scope)).isDir());
    awaitTask(transport->dispose());
}

TEST_F(ReaderTransportTest, AnAccountPageHostClearsItsDownloadsAndChecksTheStorageHost)
{
    const QString scope(64, 'd');
    const QString downloads = CloudDownloads::folderOf(ReaderFolders::temporary(), scope);
    ASSERT_TRUE(QDir().mkpath(downloads));
    writeFile(downloads + "/abandoned.source", "part of a book");
    auto handled = [](QString, QJsonObject) -> QCoro::Task<QJsonValue> { co_return {}; };

    ReaderTransportSetup unsafe = setup(scope);
    unsafe.cloudHandler = handled;
    unsafe.cloudStorage = QUrl("http://storage.example.org");
    EXPECT_EQ(startFailure(std::move(unsafe)), "The cloud storage host is not a safe origin.");

    ReaderTransportSetup account = setup(scope);
    account.cloudHandler = handled;
    account.cloudStorage = QUrl("https://storage.example.org");
    auto transport = awaitTask(createReaderTransport(std::move(account)));
    EXPECT_TRUE(QDir(downloads).entryList({"*.source"}, QDir::Files).isEmpty());
    awaitTask(transport->dispose());
}

TEST_F(ReaderTransportTest, OnlyAnAccountPageMayConnectToItsStorageOrigin)
{
    const QByteArray policy =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src 'self'; connect-src 'self' blob: data:; frame-src 'self'\">";
    const QString scope(64, 'e');
    auto handled = [](QString, QJsonObject) -> QCoro::Task<QJsonValue> { co_return {}; };
    struct Case
    {
        std::optional<QString> scope;
        QString storage;
        QByteArray connect;
    };
    const QList<Case> cases{
        {std::nullopt, QString(), "connect-src 'self' blob: data:;"},
        {scope, "https://storage.example.org",
         "connect-src 'self' blob: data: https://storage.example.org;"},
        {scope, "http://127.0.0.1:4443", "connect-src 'self' blob: data: http://127.0.0.1:4443;"},
    };
    for (const Case &c : cases) {
        ReaderTransportSetup s = setup(c.scope);
        writeFile(dir.filePath("share/assets/reader/reader.html"),
                  "<!doctype html><html><head>" + policy + "</head><body></body></html>");
        if (c.scope) {
            s.cloudHandler = handled;
            s.cloudStorage = QUrl(c.storage);
        }
        auto transport = awaitTask(createReaderTransport(std::move(s)));
        const QByteArray page =
            awaitTask(transport->fetch(transport->origin().resolved(QUrl("reader.html"))));
        EXPECT_TRUE(page.contains(c.connect)) << c.storage.toStdString();
        // Nothing else of the policy changed.
        EXPECT_TRUE(page.contains("default-src 'none'; img-src 'self';"));
        EXPECT_TRUE(page.contains(" frame-src 'self'\">"));
        EXPECT_EQ(page.count("connect-src"), 1);
        awaitTask(transport->dispose());
    }
}

TEST_F(ReaderTransportTest, ConnectionsThatNeverAskAreCutWhileThePageIsServed)
{
    auto transport = awaitTask(createReaderTransport(setup()));
    const QUrl page = transport->origin().resolved(QUrl("reader.html"));
    // Half send an unfinished request head, half nothing; together more than the pool of those
    // that have not shown the secret, whose oldest are cut at once.
    struct Held
    {
        QTcpSocket socket;
        QByteArray received;
        bool cut = false;
    };
    std::vector<std::unique_ptr<Held>> held;
    for (int i = 0; i < 24; ++i) {
        auto &h = *held.emplace_back(std::make_unique<Held>());
        QObject::connect(&h.socket, &QTcpSocket::readyRead,
                         [&h] { h.received += h.socket.readAll(); });
        QObject::connect(&h.socket, &QTcpSocket::disconnected, [&h] { h.cut = true; });
        h.socket.connectToHost(QHostAddress::LocalHost, page.port());
        if (i % 2 == 0)
            h.socket.write("GET /reader.html HTTP/1.1\r\nX-Pad: " + QByteArray(15000, 'a'));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(held.begin(), held.end(), [](const auto &h) {
            return h->cut || (h->socket.state() == QAbstractSocket::ConnectedState &&
                              h->socket.bytesToWrite() == 0);
        });
    }));
    EXPECT_TRUE(awaitTask(transport->fetch(page)).contains("/*s*/"));

    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(held.begin(), held.end(), [](auto &h) { return h->cut; }); },
        30000));
    for (const auto &h : held)
        EXPECT_TRUE(h->received.isEmpty()) << "cut without an answer";
    EXPECT_TRUE(awaitTask(transport->fetch(page)).contains("/*s*/"));
    awaitTask(transport->dispose());
}

// The screens are built once the page runs: the host says so once, on a turn of its own, and a
// waiter that comes after is answered at once.
TEST_F(ReaderTransportTest, ThePageHostSaysOnceThePageRuns)
{
    auto transport = awaitTask(createReaderTransport(setup()));
    int told = 0;
    transport->whenPageRuns([&] { ++told; });
    ASSERT_TRUE(waitUntil([&] { return told > 0; }, 30000));
    bool later = false;
    transport->whenPageRuns([&] { later = true; });
    EXPECT_TRUE(later);
    awaitTask(transport->dispose());
    EXPECT_EQ(told, 1);
}

TEST_F(ReaderTransportTest, AFailedStartLeavesNothingRunning)
{
    EXPECT_EQ(startFailure(setup(QString(64, 'A'))), "Invalid account workspace.");
    EXPECT_TRUE(native.scopes.isEmpty()) << "nothing starts before the namespace is checked";

    const QString linked(64, 'f');
    QDir().mkpath(dir.filePath("elsewhere"));
    QDir().mkpath(dir.filePath("support/accounts"));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("support/accounts/" + linked)));
    EXPECT_EQ(startFailure(setup(linked)), "Account storage cannot use links.");
    EXPECT_TRUE(native.scopes.isEmpty());

    native.refuseScope =
        channels::ChannelError{"storage-unavailable", "Account storage is unavailable.", {}};
    EXPECT_EQ(startFailure(setup()), "Account storage is unavailable.");
    native.refuseScope.reset();

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    ReaderTransportSetup s = setup(QString(64, '1'));
    s.port = taken.serverPort();
    EXPECT_TRUE(startFailure(s).contains(QString::number(taken.serverPort())));
    EXPECT_TRUE(QFileInfo(dir.filePath("support/accounts/" + QString(64, '1'))).isDir())
        << "the account folder stays";
    EXPECT_FALSE(native.messenger.hasHandler(NativeReaderTransport::kEventChannel));
}

// Behind the page's policy, the reader profile's filter lets requests go to the page server,
// the page's blob: and data: addresses and an account workspace's storage origin, and nowhere else.
TEST(ReaderRequests, OnlyThePageServerBlobsDataAndTheStorageOriginMayBeAsked)
{
    const PageSecretInterceptor local(54017, "secret");
    const PageSecretInterceptor account(54017, "secret", QUrl("https://storage.example.org"));
    const struct
    {
        const char *address;
        bool local;
        bool account;
    } cases[] = {
        {"http://127.0.0.1:54017/reader.html", true, true},
        {"http://127.0.0.1:54017/native-file/T/books/b/c.xhtml", true, true},
        {"blob:http://127.0.0.1:54017/3f1c", true, true},
        {"data:image/png;base64,AAAA", true, true},
        {"https://storage.example.org/bucket/object?sig=1", false, true},
        {"http://storage.example.org/bucket/object", false, false},
        {"https://storage.example.org:8443/bucket/object", false, false},
        {"http://127.0.0.1:54018/reader.html", false, false},
        {"http://localhost:54017/reader.html", false, false},
        {"http://user@127.0.0.1:54017/reader.html", false, false},
        {"ws://127.0.0.1:54017/socket", false, false},
        {"https://evil.example/a.png", false, false},
        {"file:///etc/passwd", false, false},
        {"ftp://127.0.0.1:54017/a", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(local.mayRequest(QUrl(c.address)), c.local) << c.address;
        EXPECT_EQ(account.mayRequest(QUrl(c.address)), c.account) << c.address;
    }
}

TEST(ReaderNavigation, OnlyTheReaderPageAndItsOwnFramesMayLoad)
{
    const QUrl origin("http://127.0.0.1:54017/");
    struct Case
    {
        const char *url;
        bool mainFrame;
        bool allowed;
    };
    const QList<Case> cases{
        {"http://127.0.0.1:54017/reader.html", true, true},
        {"http://127.0.0.1:54017/reader.html?accountScope=x", true, true},
        {"http://127.0.0.1:54017/other.html", true, false},
        {"http://127.0.0.1:54018/reader.html", true, false},
        {"http://user@127.0.0.1:54017/reader.html", true, false},
        {"http://localhost:54017/reader.html", true, false},
        {"https://example.com/reader.html", true, false},
        {"about:blank", true, false},
        {"about:srcdoc", false, true},
        {"about:blank", false, true},
        {"blob:http://127.0.0.1:54017/3f1c", false, true},
        {"blob:https://example.com/3f1c", false, false},
        {"http://127.0.0.1:54017/book/chapter.xhtml", false, true},
        {"http://user:secret@127.0.0.1:54017/book/chapter.xhtml", false, false},
        {"https://example.com/", false, false},
        {"data:text/html,<p>x</p>", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MobileAppleBrowser::isAllowedNavigation(QUrl(c.url), origin, c.mainFrame),
                  c.allowed);
    }
}

// Awaits one script result and records how the wait ended: its failure's text, or "result".
QCoro::Task<> awaitScript(MobileAppleBrowser *browser, QString *ending)
{
    QCoro::Task<QVariant> running = browser->runJavaScriptReturningResult("1 + 1");
    try {
        co_await running;
        *ending = "result";
    } catch (const std::exception &e) {
        *ending = QString::fromUtf8(e.what());
    }
}

// Closing the window with a command in flight: the waiting script ends with a failure as the
// browser goes, instead of keeping its coroutine frames suspended for ever.
TEST(ReaderBrowser, GoingAwayFailsEveryScriptWaiter)
{
    auto browser = std::make_unique<MobileAppleBrowser>(quint16(1), QByteArray("secret"));
    QString ending;
    QCoro::Task<> waiting = awaitScript(browser.get(), &ending);
    browser.reset();
    EXPECT_EQ(ending, "The web view is closed");
}

// Posts one message on the page's storage channel, as the runtime does, and gives the reply.
QJsonObject askStorage(QWebEnginePage *page, const Inbox &inbox, QJsonObject message)
{
    static int sent = 0;
    const QString id = QStringLiteral("sql-%1").arg(++sent);
    message.insert("id", id);
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // The text goes into the script as a JSON string literal: an array of it, unwrapped.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    page->runJavaScript("TessikReaderStorage.postMessage(" + literal + ");");
    EXPECT_TRUE(waitUntil([&] { return !inbox.reply("storage", id).isEmpty(); }, 30000))
        << id.toStdString();
    return inbox.reply("storage", id);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a page that runs a foreign script could send on the storage channel: each statement is
// refused with its reason, the connection stays usable and the file stays as it was.
TEST_F(ReaderTransportTest, ThePageMayRunOnlyTheStatementsTheRuntimeNeeds)
{
    auto transport = awaitTask(createReaderTransport(setup()));
    Inbox inbox;
    QObject::connect(transport.get(), &ReaderTransport::message,
                     [&](const QJsonValue &value) { inbox.all.append(value.toObject()); });
    ASSERT_TRUE(waitUntil([&] { return !inbox.reply("storage", "s1").isEmpty(); }, 30000));
    auto *page = static_cast<QWebEngineView *>(transport->view())->page();
    auto ask = [&](const QString &operation, const QString &statement,
                   const QJsonValue &values = QJsonValue(QJsonValue::Undefined)) {
        QJsonObject message{{"operation", operation}, {"statement", statement}};
        if (!values.isUndefined())
            message.insert("values", values);
        return askStorage(page, inbox, message);
    };
    const QJsonObject created =
        ask("execute", "CREATE TABLE kept(x UNIQUE); INSERT INTO kept VALUES ('before')");
    ASSERT_TRUE(created.contains("value") && created.value("value").isNull())
        << QJsonDocument(created).toJson().constData();
    const QJsonObject kept{{"x", "before"}};

    const QString folder = dir.filePath("library/CapacitorDatabase");
    const QString database = folder + "/tessik-readerSQLite.db";
    const QString elsewhere = dir.filePath("elsewhere.db");
    const QByteArray before = fileBytes(database);
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
    ASSERT_FALSE(before.isEmpty());

    QJsonArray thousand;
    QStringList marks;
    for (int i = 0; i < 1000; ++i) {
        thousand.append(i);
        marks.append("?");
    }
    const QString refused = "not authorized";
    const QString schemaWrite = "table sqlite_master may not be modified";
    struct Hostile
    {
        QString operation;
        QString statement;
        QJsonValue values;
        QString error;
    };
    const QJsonValue none(QJsonValue::Undefined);
    const QList<Hostile> cases{
        {"query", "SELECT fts3_tokenizer('simple')", none,
         "not authorized to use function: fts3_tokenizer"},
        {"query", "SELECT load_extension('libsqlite3.so.0')", none,
         "not authorized to use function: load_extension"},
        {"query", "SELECT zeroblob(1000000000)", none, "not authorized to use function: zeroblob"},
        {"execute", "PRAGMA journal_mode=OFF", none, refused},
        {"query", "PRAGMA journal_mode=OFF", none, refused},
        {"execute", "PRAGMA synchronous=OFF", none, refused},
        {"execute", "PRAGMA writable_schema=ON", none, refused},
        {"execute", "PRAGMA user_version=9", none, refused},
        {"execute", "ATTACH DATABASE '" + elsewhere + "' AS o", none, refused},
        {"run", "ATTACH DATABASE ? AS o", QJsonArray{elsewhere}, refused},
        {"execute", "DETACH DATABASE main", none, refused},
        {"execute", "VACUUM INTO '" + elsewhere + "'", none, "authorization denied"},
        {"execute", "VACUUM", none, "authorization denied"},
        {"query", "SELECT '" + QString(262'145, 'a') + "'", none, "SQLite statement is too long"},
        {"execute", "SELECT 1;" + QString(262'145, ' '), none, "SQLite statement is too long"},
        {"query", "SELECT " + marks.join(','), thousand, "too many SQL variables"},
        {"query", "SELECT 1" + QString("+1").repeated(200), none,
         "Expression tree is too large (maximum depth 100)"},
        {"execute", "INSERT INTO sqlite_master VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x(y)')",
         none, schemaWrite},
        {"execute", "UPDATE sqlite_master SET sql = 'CREATE TABLE kept(y)'", none, schemaWrite},
        {"execute", "DELETE FROM sqlite_master", none, schemaWrite},
        {"execute", "DROP TABLE kept", none, refused},
        {"execute", "ALTER TABLE kept RENAME TO gone", none, refused},
        {"execute", "BEGIN; DELETE FROM kept", none, refused},
        {"execute", "SAVEPOINT s; DELETE FROM kept", none, refused},
        {"execute", "CREATE TRIGGER t AFTER INSERT ON kept BEGIN DELETE FROM kept; END", none,
         refused},
        {"execute", "CREATE VIEW v AS SELECT x FROM kept", none, refused},
        {"execute", "CREATE TEMP TABLE t(x)", none, refused},
        {"execute", "REINDEX", none, refused},
        {"execute", "ANALYZE", none, refused},
        {"query",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 3) "
         "SELECT count(*) AS c FROM n",
         none, refused},
        {"execute", "CREATE VIRTUAL TABLE v USING fts3(x)", none, refused},
        // Last, as it ends the process where the tokenizer can be replaced.
        {"execute",
         "SELECT fts3_tokenizer('evil', x'4141414141414141');"
         "CREATE VIRTUAL TABLE v USING fts3(tokenize=evil)",
         none, "not authorized to use function: fts3_tokenizer"},
    };
    for (const Hostile &hostile : cases) {
        SCOPED_TRACE(hostile.statement.left(120).toStdString());
        const QJsonObject reply = ask(hostile.operation, hostile.statement, hostile.values);
        EXPECT_FALSE(reply.contains("value")) << QJsonDocument(reply).toJson().constData();
        EXPECT_EQ(reply.value("error").toString().toStdString(), hostile.error.toStdString());
        const QJsonObject usable = ask("query", "SELECT x FROM kept");
        EXPECT_EQ(usable.value("value"), QJsonArray{kept})
            << "the connection stays usable: " << QJsonDocument(usable).toJson().constData();
    }
    awaitTask(transport->dispose());
    EXPECT_EQ(pragmaOf(database, "integrity_check"), "ok");
    EXPECT_EQ(fileBytes(database), before) << "nothing was written";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), filesBefore);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

} // namespace
