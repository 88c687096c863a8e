#include "event_loop.h"
#include "fake_filesystem.h"
#include "fake_scheduler.h"
#include "platform/host/page_uploads.h"
#include "platform/server/http_request_parser.h"
#include "platform/server/page_server.h"
#include "platform/server/reader_mime_types.h"
#include "platform/server/reader_page_handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace app;
using namespace std::chrono_literals;
using testsupport::FakeFilesystem;
using testsupport::FakeScheduler;
using testsupport::waitUntil;

namespace {

const QString kToken = QStringLiteral("AbCdEfGhIjKlMn_-");
const QString kScope = QString(64, QLatin1Char('a'));
const QByteArray kSecret = "per-run-secret";

struct HttpReply
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    bool closed = false;

    bool has(const QByteArray &name) const { return headers.contains(name); }
    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

HttpReply parseReply(const QByteArray &raw)
{
    HttpReply reply;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    reply.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        reply.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    reply.body = raw.mid(headEnd + 4);
    return reply;
}

// Sends raw bytes on a fresh connection and collects everything until the server closes it.
HttpReply exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray raw;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(request);
    EXPECT_TRUE(waitUntil([&] { return closed; }, 20000)) << request.left(200).toStdString();
    raw += socket.readAll();
    HttpReply reply = parseReply(raw);
    reply.closed = closed;
    return reply;
}

QByteArray requestText(const QByteArray &method, const QByteArray &target, quint16 port,
                       const QList<QByteArray> &extra = {}, bool withSecret = true)
{
    QByteArray text =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (withSecret)
        text += QByteArray(kPageSecretHeader) + ": " + kSecret + "\r\n";
    for (const QByteArray &line : extra)
        text += line + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray sampleBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

const QByteArray kReaderHtml =
    "<!doctype html><html><head><title>R</title></head><body><head>x</body></html>";

// One page server over its own asset bundle and speech folder.
class PageSite
{
public:
    PageSite(channels::Messenger &messenger, const QByteArray &readerHtml = kReaderHtml,
             PageServer::Limits limits = {},
             std::shared_ptr<Scheduler> scheduler = std::make_shared<SystemScheduler>())
        : server(limits, std::move(scheduler))
    {
        const QString root = dir_.filePath(QStringLiteral("share"));
        QJsonObject manifest;
        auto asset = [&](const QString &key, const std::optional<QByteArray> &bytes) {
            manifest.insert(key, QJsonArray{key});
            if (bytes)
                writeFile(root + QLatin1Char('/') + key, *bytes);
        };
        asset(QStringLiteral("assets/reader/reader.html"), readerHtml);
        asset(QStringLiteral("assets/reader/app.js"), QByteArray("console.log(1);"));
        asset(QStringLiteral("assets/reader/data.bin"), sampleBytes(1000));
        asset(QStringLiteral("assets/reader/listed-but-missing.js"), std::nullopt);
        asset(QStringLiteral("assets/reader/sub dir/a b.css"), QByteArray("body{}"));
        asset(QStringLiteral("assets/other.js"), QByteArray("secret"));
        for (const char *name :
             {"a.html",  "a.js",   "a.mjs", "a.wasm", "a.css",  "a.json", "a.pdf",
              "a.woff2", "a.png",  "a.svg", "a.jpg",  "a.webp", "a.mp3",  "a.wav",
              "a.opus",  "a.ogg",  "a.oga", "a.m4a",  "a.jpeg", "a.woff", "a.ttf",
              "a.otf",   "a.epub", "a.JS",  "noext"})
            asset(QStringLiteral("assets/reader/mime/") + QLatin1String(name), QByteArray("m"));
        writeFile(root + QStringLiteral("/AssetManifest.json"), QJsonDocument(manifest).toJson());

        speech_ = dir_.filePath(QStringLiteral("speech"));
        for (const char *name : {"a.json", "b.wasm", "c.js", "d.mjs", "e.bin"})
            writeFile(speech_ + QStringLiteral("/voice/") + QLatin1String(name), "speech");
        QDir().mkpath(speech_ + QStringLiteral("/voice/dir"));
        writeFile(dir_.filePath(QStringLiteral("outside.json")), "outside");
        QFile::link(dir_.filePath(QStringLiteral("outside.json")),
                    speech_ + QStringLiteral("/voice/out.json"));

        server.listen(0);
        ReaderPageSetup setup;
        setup.port = server.port();
        setup.fileToken = kToken;
        setup.accountNamespace = kScope;
        setup.messenger = &messenger;
        setup.assets = channels::AssetBundle(root);
        for (const QString &key : setup.assets.keys()) {
            if (key.startsWith(QLatin1String("assets/reader/")))
                setup.readerAssets.insert(key);
        }
        setup.storageBootstrap = QStringLiteral("/*storage*/");
        setup.aiBootstrap = QStringLiteral("/*ai*/");
        setup.androidBootstrap = QStringLiteral("/*android*/");
        setup.speechFolder = speech_;
        setup.secret = kSecret;
        handler = std::make_shared<ReaderPageHandler>(setup);
        server.setHandler([h = handler](HttpRequest request, std::shared_ptr<PageResponse> r) {
            return ReaderPageHandler::handle(h, std::move(request), std::move(r));
        });
        server.setBaseHeaders([] { return ReaderPageHandler::responseHeaders(QByteArray()); });
        server.setGate(
            [h = handler](const HttpRequest &request) { return h->isFromReaderView(request); });
        server.setBodyLimit([h = handler](const HttpRequest &head) { return h->bodyLimit(head); });
    }

    HttpReply get(const QByteArray &target, const QList<QByteArray> &extra = {},
                  const QByteArray &method = "GET")
    {
        return exchange(server.port(), requestText(method, target, server.port(), extra));
    }

    QTemporaryDir dir_;
    QString speech_;
    PageServer server;
    std::shared_ptr<ReaderPageHandler> handler;
};

class PageServerTest : public ::testing::Test
{
protected:
    channels::Messenger messenger;
    FakeFilesystem files{messenger};
    PageSite site{messenger};

    void expectCrossOriginHeaders(const HttpReply &reply, bool opener)
    {
        EXPECT_EQ(reply.has("cross-origin-opener-policy"), opener);
        if (opener) {
            EXPECT_EQ(reply.header("cross-origin-opener-policy"), "same-origin");
        }
        EXPECT_EQ(reply.header("cross-origin-embedder-policy"), "require-corp");
        EXPECT_EQ(reply.header("cross-origin-resource-policy"), "same-origin");
    }
};

} // namespace

TEST_F(PageServerTest, EveryRouteAnswersItsStatusWithTheCrossOriginHeaders)
{
    files.files.insert(QStringLiteral("/books/a.pdf"), "pdf");
    const QByteArray token = kToken.toUtf8();
    struct Case
    {
        QByteArray method;
        QByteArray target;
        int status;
        QByteArray type;
    };
    const QList<Case> cases{
        {"GET", "/reader.html", 200, "text/html"},
        {"GET", "/reader.html?accountScope=abc", 200, "text/html"},
        {"GET", "/", 404, ""},
        {"GET", "/app.js", 200, "text/javascript"},
        {"GET", "/missing.js", 404, ""},
        {"GET", "/listed-but-missing.js", 500, ""},
        {"POST", "/reader.html", 400, ""},
        {"GET", "/../other.js", 400, ""},
        {"GET", "/%2E%2E/other.js", 400, ""},
        {"GET", "/a%2Fb.js", 400, ""},
        {"GET", "/a%5Cb.js", 400, ""},
        {"GET", "/%ff.js", 400, ""},
        {"GET", "/sub%20dir/a%20b.css", 200, "text/css"},
        {"GET", "/native-file/" + token + "/books/a.pdf", 200, "application/pdf"},
        {"GET", "/native-file/WRONGtoken123456/books/a.pdf", 404, ""},
        {"GET", "/native-file/" + token, 404, ""},
        {"POST", "/native-file/" + token + "/books/a.pdf", 405, ""},
        {"GET", "/native-file/" + token + "/books/missing.pdf", 500, ""},
        {"GET", "/desktop-speech/voice/a.json", 200, "application/json"},
        {"GET", "/desktop-speech/voice/b.wasm", 200, "application/wasm"},
        {"GET", "/desktop-speech/voice/c.js", 200, "text/javascript"},
        {"GET", "/desktop-speech/voice/d.mjs", 200, "text/javascript"},
        {"GET", "/desktop-speech/voice/e.bin", 200, "application/octet-stream"},
        {"POST", "/desktop-speech/a.json", 400, ""},
        {"GET", "/desktop-speech", 400, ""},
        {"GET", "/desktop-speech/voice//a.json", 400, ""},
        {"GET", "/desktop-speech/voice/../voice/a.json", 400, ""},
        {"GET", "/desktop-speech/voice/.%2Fa.json", 400, ""},
        {"GET", "/desktop-speech/voice/dir", 404, ""},
        {"GET", "/desktop-speech/voice/none.json", 404, ""},
        {"GET", "/desktop-speech/voice/out.json", 403, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.target).toStdString());
        const HttpReply reply = site.get(c.target, {}, c.method);
        EXPECT_EQ(reply.status, c.status);
        expectCrossOriginHeaders(reply, c.target.startsWith("/reader.html"));
        ASSERT_TRUE(reply.has("content-length"));
        EXPECT_EQ(reply.header("content-length").toLongLong(), reply.body.size());
        if (c.status >= 400) {
            EXPECT_TRUE(reply.body.isEmpty());
        }
        if (!c.type.isEmpty()) {
            EXPECT_EQ(reply.header("content-type"), c.type);
        }
        if (c.target.startsWith("/desktop-speech")) {
            EXPECT_FALSE(reply.has("accept-ranges"));
        }
    }
    EXPECT_EQ(site.get("/desktop-speech/voice/a.json").body, "speech");
    EXPECT_EQ(site.get("/sub%20dir/a%20b.css").body, "body{}");
}

TEST_F(PageServerTest, RefusesRequestsThatDoNotComeFromTheReaderView)
{
    const quint16 port = site.server.port();
    const QByteArray wrongHost =
        "GET /app.js HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n" +
        kPageSecretHeader + ": " + kSecret + "\r\nConnection: close\r\n\r\n";
    const QList<QByteArray> refused{
        requestText("GET", "/app.js", port, {}, false),
        requestText("GET", "/app.js", port, {QByteArray(kPageSecretHeader) + ": wrong"}, false),
        requestText("GET", "/native-file/" + kToken.toUtf8() + "/x.pdf", port, {}, false),
        requestText("GET", "/reader.html", port, {}, false),
        wrongHost,
    };
    for (const QByteArray &request : refused) {
        SCOPED_TRACE(request.toStdString());
        const HttpReply reply = exchange(port, request);
        EXPECT_EQ(reply.status, 403);
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.header("cross-origin-embedder-policy"), "require-corp");
    }
    EXPECT_TRUE(files.requests.isEmpty());
}

// A body of megabytes is taken only on the upload route and only from the reader view; each name
// is kept once, for one taker.
TEST_F(PageServerTest, UploadsAreKeptOnceUnderTheirNamesAndOnlyFromTheReaderView)
{
    const quint16 port = site.server.port();
    const QByteArray route = "/native-upload/" + kToken.toUtf8() + '/';
    const QByteArray name = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const QByteArray large = sampleBytes(3'000'000);
    struct Case
    {
        const char *what;
        QByteArray method;
        QByteArray target;
        QByteArray body;
        bool withSecret;
        int status;
        qsizetype declared = -1; // the body's own size
    };
    // A body refused from the head is not sent: the connection is cut unread.
    const auto put = [&](const Case &c) {
        const qsizetype declared = c.declared < 0 ? c.body.size() : c.declared;
        const QByteArray length = "Content-Length: " + QByteArray::number(declared);
        return exchange(port,
                        requestText(c.method, c.target, port, {length}, c.withSecret) + c.body);
    };
    const QList<Case> cases{
        {"megabytes", "PUT", route + name, large, true, 204},
        {"the same name again", "PUT", route + name, "{}", true, 409},
        {"without the secret", "PUT", route + "1b4e28ba-2fa1-41d2-883f-0016d3cca427", "{}", false,
         403},
        {"megabytes without the secret", "PUT", route + "2b4e28ba-2fa1-41d2-883f-0016d3cca427", "",
         false, 400, large.size()},
        {"megabytes under another token", "PUT",
         "/native-upload/WRONGtoken123456/3b4e28ba-2fa1-41d2-883f-0016d3cca427", "", true, 400,
         large.size()},
        {"a name not drawn at random", "PUT", route + "backup.json", "{}", true, 400},
        {"an upper-case name", "PUT", route + "4B4E28BA-2FA1-41D2-883F-0016D3CCA427", "{}", true,
         400},
        {"a path below the route", "PUT", route + "a/" + name, "{}", true, 400},
        {"nothing", "PUT", route + "5b4e28ba-2fa1-41d2-883f-0016d3cca427", "", true, 400},
        {"a read", "GET", route + name, "", true, 405},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = put(c);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.body.isEmpty());
    }
    EXPECT_EQ(PageUploads::take(QString::fromLatin1(name), PageUploads::kMaxBytes), large);
    EXPECT_EQ(PageUploads::take(QString::fromLatin1(name), PageUploads::kMaxBytes), std::nullopt);
    for (const char *refused :
         {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", "2b4e28ba-2fa1-41d2-883f-0016d3cca427",
          "5b4e28ba-2fa1-41d2-883f-0016d3cca427"})
        EXPECT_EQ(PageUploads::take(QString::fromLatin1(refused), 10), std::nullopt) << refused;
    // A length beyond the bound is refused from the head, before any of the body is held.
    const QByteArray tooLong = "Content-Length: " + QByteArray::number(PageUploads::kMaxBytes + 1);
    EXPECT_EQ(exchange(port, requestText("PUT", route + "6b4e28ba-2fa1-41d2-883f-0016d3cca427",
                                         port, {tooLong}))
                  .status,
              400);
    EXPECT_TRUE(files.requests.isEmpty());
}

TEST_F(PageServerTest, ContentTypesFollowTheTableCaseSensitively)
{
    const QList<QPair<QByteArray, QByteArray>> table{
        {"a.html", "text/html"},
        {"a.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.wasm", "application/wasm"},
        {"a.css", "text/css"},
        {"a.json", "application/json"},
        {"a.pdf", "application/pdf"},
        {"a.woff2", "font/woff2"},
        {"a.png", "image/png"},
        {"a.svg", "image/svg+xml"},
        {"a.jpg", "image/jpeg"},
        {"a.webp", "image/webp"},
        {"a.mp3", "audio/mpeg"},
        {"a.wav", "audio/wav"},
        {"a.opus", "audio/ogg"},
        {"a.ogg", "audio/ogg"},
        {"a.oga", "audio/ogg"},
        {"a.m4a", "audio/mp4"},
        {"a.jpeg", "application/octet-stream"},
        {"a.woff", "application/octet-stream"},
        {"a.ttf", "application/octet-stream"},
        {"a.otf", "application/octet-stream"},
        {"a.epub", "application/octet-stream"},
        {"a.JS", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto &[name, type] : table) {
        SCOPED_TRACE(name.toStdString());
        const HttpReply reply = site.get("/mime/" + name);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), type);
        EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    }
}

TEST_F(PageServerTest, ReaderPageCarriesTheBootstrapAfterItsFirstHead)
{
    const HttpReply reply = site.get("/reader.html?accountScope=" + kScope.toUtf8());
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(site.server.port());
    const QByteArray expected =
        "<!doctype html><html><head><script>/*storage*/</script><script>/*ai*/</script><script>"
        "window.tessikReaderDesktopSpeechBase=\"" +
        origin +
        "/desktop-speech/\";window.tessikReaderNativePlatform=\"macos\";"
        "window.tessikReaderNativeFileBase=\"" +
        origin + "/native-file/" + kToken.toUtf8() + "\";window.tessikReaderNativeUploadBase=\"" +
        origin + "/native-upload/" + kToken.toUtf8() +
        "\";/*android*/</script><title>R</title></head><body><head>x</body></html>";
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, expected);
    EXPECT_EQ(reply.header("content-length").toInt(), expected.size());
}

TEST(PageServerBootstrap, PageWithoutALowerCaseHeadOrValidUtf8AnswersServerError)
{
    channels::Messenger messenger;
    for (const QByteArray &page : {QByteArray("<html><HEAD></HEAD></html>"),
                                   QByteArray("<html><head>\xff\xfe</head></html>")}) {
        PageSite site(messenger, page);
        const HttpReply reply = site.get("/reader.html");
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.header("cross-origin-opener-policy"), "same-origin");
        EXPECT_EQ(site.get("/app.js").status, 200) << "a failed request leaves the server serving";
    }
}

// The page names its modules under a folder carrying the digest of the reader's assets: what is
// served there may be kept by the engine for good, and nothing else may, nor the page itself.
TEST_F(PageServerTest, OnlyTheModulesFolderThePageNamesIsKeptForGood)
{
    const QByteArray folder = "cached/0123456789abcdef";
    const QByteArray page = "<!doctype html><html><head><script type=\"module\" src=\"" + folder +
                            "/src/main.js\"></script></head><body></body></html>";
    PageSite named(messenger, page);
    struct Case
    {
        PageSite *site;
        QByteArray target;
        int status;
        bool kept;
    };
    const QList<Case> cases{
        {&named, "/" + folder + "/app.js", 200, true},
        {&named, "/" + folder + "/mime/a.mjs", 200, true},
        {&named, "/" + folder + "/sub%20dir/a%20b.css", 200, true},
        {&named, "/" + folder + "/reader.html", 404, false},
        {&named, "/" + folder + "/missing.js", 404, false},
        {&named, "/" + folder + "/../other.js", 400, false},
        {&named, "/cached/fedcba9876543210/app.js", 404, false},
        {&named, "/cached/0123456789ABCDEF/app.js", 404, false},
        {&named, "/app.js", 200, false},
        {&named, "/reader.html", 200, false},
        {&site, "/" + folder + "/app.js", 404, false},
        {&site, "/app.js", 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.target + (c.site == &named ? " (named)" : "")).toStdString());
        const HttpReply reply = c.site->get(c.target);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.has("cache-control"), c.kept);
        if (c.kept) {
            EXPECT_EQ(reply.header("cache-control"), "max-age=31536000, immutable");
        }
    }
    EXPECT_EQ(named.get("/" + folder + "/app.js").body, "console.log(1);");
}

TEST_F(PageServerTest, ServesOnlyOneLeadingByteRange)
{
    const QByteArray data = sampleBytes(1000);
    struct Case
    {
        QByteArray range;
        int status;
        QByteArray contentRange;
        qint64 start;
        qint64 length;
    };
    const QList<Case> cases{
        {"bytes=10-5", 416, "", 0, 0},
        {"bytes=-500", 416, "", 0, 0},
        {"bytes=0-1,5-6", 416, "", 0, 0},
        {"Bytes=0-1", 416, "", 0, 0},
        {"bytes = 0-1", 416, "", 0, 0},
        {"bytes=1000-", 416, "", 0, 0},
        {"bytes=0-99999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=5-9", 206, "bytes 5-9/1000", 5, 5},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=99999999999999999999-", 500, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        const HttpReply reply = site.get("/data.bin", {"Range: " + c.range});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-range"), c.contentRange);
        EXPECT_EQ(reply.body, data.mid(c.start, c.length));
        EXPECT_EQ(reply.header("content-length").toLongLong(), c.length);
    }
    const HttpReply whole = site.get("/data.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, data);
    EXPECT_FALSE(whole.has("content-range"));
}

TEST_F(PageServerTest, NativeFilesStreamInPiecesThroughTheFilesystemPlugin)
{
    const QByteArray book = sampleBytes(2'000'000);
    files.files.insert(QStringLiteral("/books/big.pdf"), book);
    const QByteArray base = "/native-file/" + kToken.toUtf8();

    HttpReply reply = site.get(base + "/books/big.pdf");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, book);
    EXPECT_EQ(reply.header("content-type"), "application/pdf");
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    ASSERT_EQ(files.requests.size(), 4);
    EXPECT_EQ(files.requests[0].method, QStringLiteral("serveInfo"));
    EXPECT_EQ(files.requests[0].options, QJsonObject({{"path", "/books/big.pdf"}}));
    const QList<QPair<qint64, qint64>> reads{{0, 786432}, {786432, 786432}, {1572864, 427136}};
    for (int i = 0; i < 3; ++i) {
        const auto &read = files.requests[i + 1];
        EXPECT_EQ(read.method, QStringLiteral("serveRead"));
        EXPECT_EQ(read.options.value("offset").toInteger(), reads[i].first);
        EXPECT_EQ(read.options.value("length").toInteger(), reads[i].second);
    }
    for (const auto &request : files.requests)
        EXPECT_EQ(request.accountScope, QJsonValue(kScope));

    files.requests.clear();
    reply = site.get(base + "/books/big.pdf", {"Range: bytes=786430-786433"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("content-range"), "bytes 786430-786433/2000000");
    EXPECT_EQ(reply.body, book.mid(786430, 4));
    ASSERT_EQ(files.requests.size(), 2);
    EXPECT_EQ(files.requests[1].options.value("offset").toInteger(), 786430);
    EXPECT_EQ(files.requests[1].options.value("length").toInteger(), 4);

    files.requests.clear();
    EXPECT_EQ(site.get(base + "/books/big.pdf", {"Range: bytes=-5"}).status, 416);
    EXPECT_EQ(files.requests.size(), 1);
}

TEST_F(PageServerTest, NativePathsAreDecodedAndTheLinkedFormAlwaysAnswersPdf)
{
    files.files.insert(QStringLiteral("/books/a b.epub"), "epub");
    files.files.insert(QStringLiteral("content://x/book.epub"), "linked");
    files.files.insert(QStringLiteral("/linked-pdf/x"), "plain");
    files.files.insert(QStringLiteral("/empty.pdf"), QByteArray());
    const QByteArray base = "/native-file/" + kToken.toUtf8();

    HttpReply reply = site.get(base + "/books/a%20b.epub");
    EXPECT_EQ(reply.body, "epub");
    EXPECT_EQ(reply.header("content-type"), "application/octet-stream");
    EXPECT_EQ(files.requests.last().options.value("path").toString(), "/books/a b.epub");

    reply = site.get(base + "/linked-pdf?uri=content%3A%2F%2Fx%2Fbook.epub");
    EXPECT_EQ(reply.body, "linked");
    EXPECT_EQ(reply.header("content-type"), "application/pdf");
    EXPECT_EQ(files.requests.first(2).size(), 2);
    EXPECT_EQ(files.requests.last().method, QStringLiteral("serveLinkedRead"));
    EXPECT_EQ(files.requests[files.requests.size() - 2].method, QStringLiteral("serveLinkedInfo"));

    reply = site.get(base + "/linked-pdf/x");
    EXPECT_EQ(reply.body, "plain");
    EXPECT_EQ(files.requests.last().method, QStringLiteral("serveRead"));

    files.padReplies = true;
    EXPECT_EQ(site.get(base + "/books/a%20b.epub").body, "epub") << "replies in any JSON form";
    files.corruptData = true;
    EXPECT_EQ(site.get(base + "/books/a%20b.epub").status, 500);
    files.padReplies = false;
    EXPECT_EQ(site.get(base + "/books/a%20b.epub").status, 500);
    files.corruptData = false;

    files.requests.clear();
    reply = site.get(base + "/empty.pdf");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), "0");
    ASSERT_EQ(files.requests.size(), 1);
    EXPECT_EQ(files.requests[0].method, QStringLiteral("serveInfo"));
}

// A linked book named on a system that wrote Latin-1: its path's bytes are no UTF-8, so the
// plugin is asked by the file URL that carries each byte as its escape.
TEST_F(PageServerTest, NativePathsThatAreNoUtf8GoByTheirFileAddress)
{
    struct Case
    {
        QByteArray address; // below the native-file route
        int status;
        QString path; // asked of the plugin; "" when nothing is asked
    };
    const std::vector<Case> cases = {
        {"/books/caf%E9.epub", 200, QStringLiteral("file:///books/caf%E9.epub")},
        {"/books/caf%E9%20%25.epub", 200, QStringLiteral("file:///books/caf%E9%20%25.epub")},
        {"/b%FF/x%2Fy.txt", 200, QStringLiteral("file:///b%FF/x/y.txt")},
        {"/books/caf%C3%A9.epub", 200, QStringLiteral("/books/caf\u00E9.epub")},
        {"/books/caf%E9%G1.epub", 400, QString()},
    };
    const QByteArray base = "/native-file/" + kToken.toUtf8();
    for (const Case &item : cases) {
        files.files.insert(item.path, "book");
        files.requests.clear();
        const HttpReply reply = site.get(base + item.address);
        EXPECT_EQ(reply.status, item.status) << item.address.toStdString();
        if (item.path.isEmpty()) {
            EXPECT_TRUE(files.requests.isEmpty()) << item.address.toStdString();
            continue;
        }
        EXPECT_EQ(reply.body, "book") << item.address.toStdString();
        ASSERT_FALSE(files.requests.isEmpty()) << item.address.toStdString();
        EXPECT_EQ(files.requests.last().options.value("path").toString(), item.path);
    }
    EXPECT_EQ(site.get("/assets/caf%E9.css").status, 400) << "only stored files go by bytes";
    EXPECT_EQ(site.get("/native-file/WRONGtoken123456/caf%E9.epub").status, 400);
}

TEST_F(PageServerTest, NativeStreamThatFailsAfterTheHeadCutsTheConnection)
{
    files.files.insert(QStringLiteral("/big.pdf"), sampleBytes(2'000'000));
    const QByteArray target = "/native-file/" + kToken.toUtf8() + "/big.pdf";

    files.failReadsFrom = 786432;
    HttpReply reply = site.get(target);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), "2000000");
    EXPECT_LT(reply.body.size(), 2'000'000);

    files.failReadsFrom = 0;
    reply = site.get(target);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("content-length"), "0");
    EXPECT_FALSE(reply.has("content-type"));
}

TEST_F(PageServerTest, KeepsAConnectionAliveForRequestsSentTogether)
{
    const quint16 port = site.server.port();
    QByteArray both = requestText("GET", "/app.js", port);
    both.replace("Connection: close\r\n", "");
    both += requestText("GET", "/data.bin", port, {"Range: bytes=0-1"});
    QTcpSocket socket;
    QByteArray raw;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(both);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(raw.count("HTTP/1.1 200 OK"), 1);
    EXPECT_EQ(raw.count("HTTP/1.1 206 Partial Content"), 1);
    EXPECT_TRUE(raw.contains("console.log(1);"));
}

TEST_F(PageServerTest, ClosingCutsOpenConnectionsAndAFreshServerCannotTakeABusyPort)
{
    files.files.insert(QStringLiteral("/a.pdf"), "pdf");
    files.holdReplies = true;
    const quint16 port = site.server.port();
    QTcpSocket socket;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(requestText("GET", "/native-file/" + kToken.toUtf8() + "/a.pdf", port));
    ASSERT_TRUE(waitUntil([&] { return files.hasHeldReplies(); }));

    PageServer second;
    EXPECT_THROW(second.listen(port), std::runtime_error);
    EXPECT_FALSE(second.isListening());

    site.server.close();
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(site.server.isListening());
    files.release();
    testsupport::drainEvents();

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }))
        << "nothing listens after close";
}

TEST_F(PageServerTest, AConnectionThatFloodsWhileAnswerWaitsIsCut)
{
    files.files.insert(QStringLiteral("/a.pdf"), "pdf");
    files.holdReplies = true;
    const quint16 port = site.server.port();
    QTcpSocket socket;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray request = requestText("GET", "/native-file/" + kToken.toUtf8() + "/a.pdf", port);
    request.replace("Connection: close\r\n", "");
    socket.write(request);
    ASSERT_TRUE(waitUntil([&] { return files.hasHeldReplies(); }));
    socket.write(QByteArray(200 * 1024, 'x'));
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    files.release();
    testsupport::drainEvents();
    EXPECT_EQ(site.get("/app.js").status, 200);
}

TEST_F(PageServerTest, HostileRequestsOverTheSocketAreRefusedAndTheServerGoesOn)
{
    const quint16 port = site.server.port();
    const QList<QByteArray> hostile{
        "\r\n\r\n",
        "GET\r\n\r\n",
        "GET /app.js HTTP/2.0\r\n\r\n",
        "GET http://evil/app.js HTTP/1.1\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nX: a\r\n b\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab",
        "GET /app.js HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
        "GET /%zz HTTP/1.1\r\n\r\n",
        "GET /a\x01 HTTP/1.1\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nBad Name: x\r\n\r\n",
        "GET /app.js HTTP/1.1\nHost: x\n\n\r\n\r\n",
        "GET /app.js HTTP/1.1\r\n" + QByteArray(20000, 'a') + "\r\n\r\n",
    };
    for (const QByteArray &request : hostile) {
        SCOPED_TRACE(request.left(60).toStdString());
        const HttpReply reply = exchange(port, request);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.header("cross-origin-embedder-policy"), "require-corp");
    }
    EXPECT_EQ(site.get("/app.js").status, 200);
}

TEST_F(PageServerTest, StoredFilesAreNeverSniffedAndDocumentsAmongThemAreSandboxed)
{
    struct Case
    {
        QByteArray path;
        bool sandboxed;
    };
    const QList<Case> cases{
        {"/b/a.html", true}, {"/b/a.svg", true},    {"/b/a.pdf", true},   {"/b/a.xhtml", false},
        {"/b/a.png", false}, {"/b/a.woff2", false}, {"/b/a.ttf", false},  {"/b/a.epub", false},
        {"/b/a.js", false},  {"/b/a.css", false},   {"/b/a.json", false}, {"/b/a.mp3", false},
    };
    const QByteArray base = "/native-file/" + kToken.toUtf8();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        files.files.insert(QString::fromUtf8(c.path), "<svg onload='x()'/>");
        for (const QList<QByteArray> &extra : {QList<QByteArray>{}, {"Range: bytes=1-3"}}) {
            const HttpReply reply = site.get(base + c.path, extra);
            EXPECT_EQ(reply.status, extra.isEmpty() ? 200 : 206);
            EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
            EXPECT_EQ(reply.has("content-security-policy"), c.sandboxed);
            if (c.sandboxed) {
                EXPECT_EQ(reply.header("content-security-policy"), "sandbox");
            }
        }
    }
    files.files.insert(QStringLiteral("/b/a.epub"), "linked");
    HttpReply reply = site.get(base + "/linked-pdf?uri=%2Fb%2Fa.epub");
    EXPECT_EQ(reply.header("content-security-policy"), "sandbox") << "served as a PDF";
    reply = site.get(base + "/b/a.html", {}, "POST");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");

    reply = site.get("/reader.html");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.has("content-security-policy")) << "the reader page itself runs";
}

TEST(ReaderMimeTypes, MarkupXmlAndPdfRenderAsDocumentsWhateverTheirParameters)
{
    const QList<QPair<QByteArray, bool>> table{
        {"text/html", true},
        {"Text/HTML; charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"image/svg+xml", true},
        {"application/xml", true},
        {"text/xml", true},
        {"application/pdf", true},
        {"application/octet-stream", false},
        {"image/png", false},
        {"text/css", false},
        {"text/javascript", false},
        {"font/woff2", false},
    };
    for (const auto &[type, document] : table)
        EXPECT_EQ(rendersAsDocument(type), document) << type.toStdString();
}

namespace {

// One client connection that keeps what it receives and notes when the server cuts it.
class Client
{
public:
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { cut = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket socket;
    QByteArray received;
    bool cut = false;
};

using Clients = std::vector<std::unique_ptr<Client>>;

// Connects `count` clients and waits until the server holds them, a few at a time so that the
// listening socket's backlog never overflows into retries.
Clients connectClients(const PageServer &server, int count)
{
    constexpr int kBatch = 25;
    Clients clients;
    const int held = server.connectionCount();
    while (static_cast<int>(clients.size()) < count) {
        const int batch = std::min(kBatch, count - static_cast<int>(clients.size()));
        for (int i = 0; i < batch; ++i)
            clients.push_back(std::make_unique<Client>(server.port()));
        const int expected = held + static_cast<int>(clients.size());
        EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == expected; }));
    }
    return clients;
}

bool allCut(const Clients &clients)
{
    return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->cut; });
}

bool noneAnswered(const Clients &clients)
{
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto &c) { return c->received.isEmpty(); });
}

QByteArray keptAlive(QByteArray request)
{
    return request.replace("Connection: close\r\n", "");
}

// The connection objects the server still holds once those it cut have been deleted.
int heldConnections(const PageServer &server)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return server.connectionCount();
}

// Asks for "app.js" on a kept-alive connection and waits for the whole answer.
bool answersOnKeptAliveConnection(Client &client, quint16 port)
{
    client.received.clear();
    client.socket.write(keptAlive(requestText("GET", "/app.js", port)));
    return waitUntil([&] { return client.received.endsWith("console.log(1);"); });
}

void expectPageAndRangesServed(PageSite &site)
{
    const HttpReply page = site.get("/reader.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("window.tessikReaderNativeFileBase="));
    const HttpReply range = site.get("/data.bin", {"Range: bytes=5-9"});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, sampleBytes(1000).mid(5, 5));
}

} // namespace

TEST(PageServerLimits, SlowAndIdleConnectionsAreCutUnansweredAtTheirDeadlines)
{
    channels::Messenger messenger;
    auto clock = std::make_shared<FakeScheduler>();
    PageServer::Limits limits;
    limits.maxConnections = 400;
    limits.maxStrangers = 400;
    PageSite site(messenger, kReaderHtml, limits, clock);
    PageServer &server = site.server;
    const quint16 port = server.port();
    constexpr int kEach = 100;
    const QByteArray unfinishedHead = "GET /app.js HTTP/1.1\r\nX-Pad: " + QByteArray(15000, 'a');

    Clients silent = connectClients(server, kEach);
    Clients keptAliveClients = connectClients(server, kEach);
    for (auto &client : keptAliveClients)
        client->socket.write(keptAlive(requestText("GET", "/app.js", port)));
    Clients slow = connectClients(server, kEach);
    for (auto &client : slow)
        client->socket.write(unfinishedHead);
    ASSERT_TRUE(waitUntil(
        [&] {
            return server.connectionCount() == 3 * kEach &&
                   server.bufferedBytes() == kEach * unfinishedHead.size() &&
                   std::all_of(keptAliveClients.begin(), keptAliveClients.end(),
                               [](auto &c) { return c->received.endsWith("console.log(1);"); });
        },
        20000));
    EXPECT_EQ(server.trustedCount(), kEach);
    expectPageAndRangesServed(site);

    // Just before a stranger's deadline its unfinished first request can still be completed.
    clock->advance(limits.strangerDeadline - 1ms);
    std::unique_ptr<Client> finishing = std::move(slow.back());
    slow.pop_back();
    const QByteArray rest = keptAlive(requestText("GET", "/app.js", port));
    finishing->socket.write("\r\n" + rest.mid(rest.indexOf("\r\n") + 2));
    ASSERT_TRUE(waitUntil([&] { return finishing->received.endsWith("console.log(1);"); }));

    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return allCut(slow) && allCut(silent); }));
    EXPECT_TRUE(noneAnswered(slow));
    EXPECT_TRUE(noneAnswered(silent));
    EXPECT_EQ(heldConnections(server), kEach + 1);
    EXPECT_EQ(server.bufferedBytes(), 0) << "the unfinished heads are let go";
    expectPageAndRangesServed(site);

    // A connection that showed the secret has the request deadline for an unfinished request.
    std::unique_ptr<Client> slowTrusted = std::move(keptAliveClients.back());
    keptAliveClients.pop_back();
    slowTrusted->received.clear();
    slowTrusted->socket.write(unfinishedHead);
    ASSERT_TRUE(waitUntil([&] { return server.bufferedBytes() == unfinishedHead.size(); }));
    clock->advance(limits.requestDeadline - 1ms);
    testsupport::drainEvents();
    EXPECT_FALSE(slowTrusted->cut);
    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return slowTrusted->cut; }));
    EXPECT_TRUE(slowTrusted->received.isEmpty());

    // Kept-alive connections last until their idle time-out, and no longer.
    clock->advance(limits.idleTimeout - limits.requestDeadline - limits.strangerDeadline - 1ms);
    std::unique_ptr<Client> lastAsking = std::move(keptAliveClients.back());
    keptAliveClients.pop_back();
    ASSERT_TRUE(answersOnKeptAliveConnection(*lastAsking, port));
    lastAsking->received.clear();
    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return allCut(keptAliveClients); }));
    EXPECT_EQ(heldConnections(server), 2);
    expectPageAndRangesServed(site);

    clock->advance(limits.idleTimeout);
    ASSERT_TRUE(waitUntil([&] { return finishing->cut && lastAsking->cut; }));
    EXPECT_TRUE(lastAsking->received.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return heldConnections(server) == 0; }));
    EXPECT_EQ(server.bufferedBytes(), 0);
}

TEST(PageServerLimits, ConnectionsBeyondTheCapAreCutWhileThoseOpenStayUsable)
{
    channels::Messenger messenger;
    PageServer::Limits limits;
    limits.maxConnections = 8;
    PageSite site(messenger, kReaderHtml, limits, std::make_shared<FakeScheduler>());
    PageServer &server = site.server;
    const quint16 port = server.port();

    Clients open = connectClients(server, limits.maxConnections);
    for (auto &client : open)
        ASSERT_TRUE(answersOnKeptAliveConnection(*client, port));
    EXPECT_EQ(server.trustedCount(), limits.maxConnections);
    Clients beyond;
    for (int i = 0; i < 20; ++i) {
        beyond.push_back(std::make_unique<Client>(port));
        beyond.back()->socket.write(keptAlive(requestText("GET", "/app.js", port)));
    }
    ASSERT_TRUE(waitUntil([&] { return allCut(beyond); }));
    EXPECT_TRUE(noneAnswered(beyond));
    EXPECT_EQ(heldConnections(server), limits.maxConnections);

    for (auto &client : open)
        EXPECT_TRUE(answersOnKeptAliveConnection(*client, port));

    open[0]->socket.disconnectFromHost();
    open[1]->socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return heldConnections(server) == limits.maxConnections - 2; }));
    expectPageAndRangesServed(site);
}

namespace {

// Asks for `target` on the client's kept-alive connection and gives the whole answer.
HttpReply askKeptAlive(Client &client, const QByteArray &target, quint16 port,
                       const QList<QByteArray> &extra = {})
{
    client.received.clear();
    client.socket.write(keptAlive(requestText("GET", target, port, extra)));
    HttpReply reply;
    EXPECT_TRUE(waitUntil([&] {
        reply = parseReply(client.received);
        return reply.status != 0 &&
               reply.body.size() == reply.header("content-length").toLongLong();
    })) << target.toStdString();
    reply.closed = client.cut;
    return reply;
}

} // namespace

// Another local process holds many sockets and asks without the secret on each, over and over:
// the reader's own connections still get in and read a section, a picture and a PDF range,
// and every connection of the attacker is cut.
TEST(PageServerLimits, ConnectionsWithoutTheSecretCannotTakeThePlacesOfTheReadersOwn)
{
    channels::Messenger messenger;
    FakeFilesystem files(messenger);
    files.files.insert(QStringLiteral("/books/b/ch1.xhtml"), "<html>section</html>");
    files.files.insert(QStringLiteral("/books/b/pic.png"), sampleBytes(5000));
    files.files.insert(QStringLiteral("/books/b/doc.pdf"), sampleBytes(2'000'000));
    auto clock = std::make_shared<FakeScheduler>();
    const PageServer::Limits limits;
    PageSite site(messenger, kReaderHtml, limits, clock);
    const quint16 port = site.server.port();
    const QByteArray base = "/native-file/" + kToken.toUtf8() + "/books/b/";
    constexpr int kAttackers = 40;
    const QByteArray refused = keptAlive(requestText("GET", "/app.js", port, {}, false));
    auto attack = [&] {
        Clients attackers;
        for (int i = 0; i < kAttackers; ++i)
            attackers.push_back(std::make_unique<Client>(port));
        return attackers;
    };
    auto expectOnlyRefused = [](const Clients &attackers) {
        for (const auto &attacker : attackers) {
            if (!attacker->received.isEmpty()) {
                EXPECT_EQ(parseReply(attacker->received).status, 403);
            }
        }
    };

    // A refused request ends its connection.
    Clients first = attack();
    for (auto &attacker : first)
        attacker->socket.write(refused);
    ASSERT_TRUE(waitUntil([&] { return allCut(first); }));
    expectOnlyRefused(first);

    // The attacker's next round holds its sockets open, silent until its next request, while the
    // reader opens its connections and reads.
    Clients second = attack();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(second.begin(), second.end(), [](const auto &c) {
            return c->cut || c->socket.state() == QAbstractSocket::ConnectedState;
        });
    }));
    Clients readers;
    for (int i = 0; i < 6; ++i)
        readers.push_back(std::make_unique<Client>(port));
    for (auto &reader : readers) {
        EXPECT_EQ(askKeptAlive(*reader, base + "ch1.xhtml", port).body, "<html>section</html>");
        EXPECT_EQ(askKeptAlive(*reader, base + "pic.png", port).body, sampleBytes(5000));
        const HttpReply range =
            askKeptAlive(*reader, base + "doc.pdf", port, {"Range: bytes=1000000-1000999"});
        EXPECT_EQ(range.status, 206);
        EXPECT_EQ(range.body, sampleBytes(2'000'000).mid(1'000'000, 1000));
    }
    for (auto &attacker : second) {
        if (!attacker->cut)
            attacker->socket.write(refused);
    }
    ASSERT_TRUE(waitUntil([&] { return allCut(second); }));
    expectOnlyRefused(second);
    // Silent ones beyond the strangers' pool push the oldest out; the rest miss their deadline.
    Clients third = attack();
    const auto cutCount = [&] {
        return std::count_if(third.begin(), third.end(), [](const auto &c) { return c->cut; });
    };
    ASSERT_TRUE(waitUntil([&] { return cutCount() == kAttackers - limits.maxStrangers; }));
    clock->advance(limits.strangerDeadline);
    ASSERT_TRUE(waitUntil([&] { return allCut(third); }));
    EXPECT_TRUE(noneAnswered(third));

    EXPECT_EQ(site.server.trustedCount(), int(readers.size()));
    for (auto &reader : readers) {
        EXPECT_FALSE(reader->cut);
        EXPECT_EQ(askKeptAlive(*reader, base + "ch1.xhtml", port).status, 200);
    }
}

TEST_F(PageServerTest, AClientThatSendsRequestsButTakesNoAnswersIsCut)
{
    QTcpSocket socket;
    // The client takes no more than this, so the answers pile up in front of it.
    socket.setReadBufferSize(1024);
    bool cut = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { cut = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { cut = true; });
    socket.connectToHost(QHostAddress::LocalHost, site.server.port());
    // Each is answered 404; a few at a time, far below what may wait unread, but on and on.
    const QByteArray requests = keptAlive(requestText("GET", "/", site.server.port())).repeated(64);
    qint64 sent = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!cut && socket.bytesToWrite() == 0)
                sent += socket.write(requests);
            return cut;
        },
        60000));
    EXPECT_GT(sent, HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes)
        << "cut once the answers stopped leaving, not for a burst";
    EXPECT_TRUE(waitUntil([&] { return heldConnections(site.server) == 0; }));
    EXPECT_EQ(site.get("/app.js").status, 200);
}

TEST(PageServerLimits, TheSystemClockCutsSilentAndUnfinishedConnections)
{
    channels::Messenger messenger;
    PageServer::Limits limits;
    limits.strangerDeadline = 50ms;
    PageSite site(messenger, kReaderHtml, limits);

    Clients clients = connectClients(site.server, 2);
    clients.front()->socket.write("GET /app.js HTTP/1.1\r\n");
    ASSERT_TRUE(waitUntil([&] { return allCut(clients); }));
    EXPECT_TRUE(noneAnswered(clients));
    EXPECT_TRUE(waitUntil([&] { return heldConnections(site.server) == 0; }));
}
