// An account workspace's page uploading a book: the real page, its policy as the page server
// writes it, and loopback servers standing in for the storage host and for a stranger. The
// cloud operations are answered by the test through the page host's real cloud channel.
#include "await_task.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "platform/host/reader_folders.h"
#include "platform/webview/cloud_downloads.h"
#include "reader_account_storage.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using testsupport::awaitTask;

namespace {

// A storage host as far as a signed upload goes: it answers the browser's preflight and takes
// a PUT, allowing any origin, and records every request it gets.
class LoopbackStorage
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray origin;
        qint64 bodyBytes = 0;
    };

    LoopbackStorage()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    answer(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket,
                                 &QObject::deleteLater);
            }
        });
    }

    QString origin() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    }

    QList<Request> requests;

private:
    // Answers the request in `buffer` once it is whole, and empties the buffer for the next.
    void answer(QTcpSocket *socket, QByteArray &buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        Request request{first.value(0), first.value(1), {}, 0};
        qint64 length = 0;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            if (name == "origin")
                request.origin = value;
        }
        if (buffer.size() < end + 4 + length)
            return;
        request.bodyBytes = length;
        buffer.remove(0, end + 4 + length);
        requests.append(request);
        QByteArray head = request.method == "OPTIONS" ? "HTTP/1.1 204 No Content\r\n"
                                                      : "HTTP/1.1 200 OK\r\n";
        head += "Access-Control-Allow-Origin: " + request.origin +
                "\r\nAccess-Control-Allow-Methods: PUT\r\n"
                "Access-Control-Allow-Headers: content-type\r\n"
                "Content-Length: 0\r\n\r\n";
        socket->write(head);
    }

    QTcpServer server;
};

class ReaderCloudTest : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        app::ReaderTransportSetup s = setup();
        s.accountNamespace = QString(64, 'a');
        s.cloudStorage = QUrl(storage.origin());
        s.cloudHandler = [this](QString operation, QJsonObject options)
            -> QCoro::Task<QJsonValue> { co_return answer(operation, options); };
        auto transport = awaitTask(app::createReaderTransport(std::move(s)), e2e::kPageMs);
        transport->view()->resize(800, 600);
        transport->view()->show();
        bridge = std::make_unique<app::ReaderBridge>(transport.release());
        awaitTask(bridge->ready(), e2e::kPageMs);
    }
    void TearDown() override { awaitTask(bridge->dispose()); }

    // The account's answers: a reservation signed for `uploadOrigin`, and the completed book.
    QJsonValue answer(const QString &operation, const QJsonObject &options)
    {
        operations.append(operation);
        if (operation == QLatin1String("reserve")) {
            reserved = options;
            return QJsonObject{
                {"apiVersion", 1},
                {"uploadId", "u1"},
                {"url", uploadOrigin + "/uploads/u1?signature=s"},
                {"headers", QJsonObject{{"Content-Type", "application/octet-stream"}}}};
        }
        QJsonObject book{{"bookId", reserved["bookId"]},
                         {"version", 1},
                         {"revisionId", "r1"},
                         {"sourceSha256", reserved["sourceSha256"]},
                         {"sourceFormat", reserved["sourceFormat"]},
                         {"bytes", reserved["bytes"]},
                         {"title", reserved["title"]},
                         {"author", reserved["author"]},
                         {"deleted", false}};
        return QJsonObject{{"apiVersion", 1}, {"book", book}};
    }

    QString importBook()
    {
        const std::string bytes = e2e::journeyEpub();
        const QString path = home.path() + "/Books/journey.epub";
        QDir().mkpath(home.path() + "/Books");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        panels.choices.push_back(path);
        bookBytes = static_cast<qint64>(bytes.size());
        const QJsonValue reply = awaitTask(bridge->command("import.pick"), e2e::kPageMs);
        return reply["bookId"].toString();
    }

    QJsonObject cloudOf(const QString &bookId)
    {
        const QJsonValue page = awaitTask(bridge->command("app.library", {{"offset", 0},
                                                                          {"query", ""},
                                                                          {"sort", "most-recent"},
                                                                          {"readingStatus", "all"},
                                                                          {"withAudio", false}}),
                                          e2e::kPageMs);
        for (const QJsonValue &item : page["items"].toArray()) {
            if (item["id"] == bookId)
                return item["cloud"].toObject();
        }
        return {};
    }

    LoopbackStorage storage;
    LoopbackStorage stranger;
    QString uploadOrigin;
    QJsonObject reserved;
    QStringList operations;
    qint64 bookBytes = 0;
    std::unique_ptr<app::ReaderBridge> bridge;
};

TEST_F(ReaderCloudTest, TheBookGoesToTheStorageOriginAndNowhereElse)
{
    const QString bookId = importBook();
    ASSERT_FALSE(bookId.isEmpty());

    uploadOrigin = stranger.origin();
    try {
        awaitTask(bridge->command("app.cloud", {{"action", "upload"}, {"bookId", bookId}}),
                  e2e::kPageMs);
        ADD_FAILURE() << "an upload to another origin succeeded";
    } catch (const app::ReaderBridgeException &e) {
        EXPECT_EQ(e.code(), "upload");
    }
    // The page's policy stopped it before anything left: not even a preflight arrived.
    EXPECT_TRUE(stranger.requests.isEmpty());
    EXPECT_EQ(operations, QStringList{"reserve"});
    EXPECT_EQ(cloudOf(bookId)["saved"], false);

    uploadOrigin = storage.origin();
    const QJsonValue uploaded =
        awaitTask(bridge->command("app.cloud", {{"action", "upload"}, {"bookId", bookId}}),
                  e2e::kPageMs);
    EXPECT_EQ(uploaded["saved"], true);
    ASSERT_FALSE(storage.requests.isEmpty());
    const LoopbackStorage::Request put = storage.requests.last();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/uploads/u1?signature=s");
    EXPECT_EQ(put.bodyBytes, bookBytes);
    EXPECT_TRUE(put.origin.startsWith("http://127.0.0.1:"));
    EXPECT_EQ(operations, (QStringList{"reserve", "reserve", "complete"}));
    EXPECT_EQ(cloudOf(bookId)["saved"], true);
}

// The page host writes downloads where the native import looks for them.
TEST(CloudDownloadFolder, IsTheSameForThePageHostAndTheNativeImport)
{
    const e2e::TemporaryHome home;
    const QString scope(64, 'b');
    EXPECT_EQ(app::CloudDownloads::folderOf(app::ReaderFolders::temporary(), scope),
              ReaderAccountStorage::cloudDownloads(scope));
}

} // namespace
