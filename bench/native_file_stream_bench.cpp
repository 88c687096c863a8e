// A 100 MiB book streamed through the page server's native-file route (page server, native
// channel requests, the executable's "Filesystem" plugin, base64 pieces) beside reading the same
// file straight from disk.
#include "platform/server/page_server.h"
#include "platform/server/reader_page_handler.h"
#include "reader_account_storage.h"
#include "reader_call.h"
#include "reader_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <messenger.h>

#include <memory>

namespace {

constexpr qint64 kBookBytes = 100LL * 1024 * 1024;
const QString kToken = QStringLiteral("benchToken123456");
const QByteArray kSecret = "bench-secret";

// The book lies in reader storage of a private home, where the "Filesystem" plugin serves it.
QString bookPath()
{
    static QTemporaryDir home;
    static const QString path = [] {
        qputenv("HOME", home.path().toUtf8());
        const QString file =
            ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents) +
            QStringLiteral("/book.pdf");
        QFile book(file);
        book.open(QIODevice::WriteOnly);
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < piece.size(); ++i)
            piece[i] = char(i * 31);
        for (qint64 written = 0; written < kBookBytes; written += piece.size())
            book.write(piece);
        return file;
    }();
    return path;
}

// The executable's "Filesystem" plugin answers every request. With `encodeAhead` every piece's
// reply text is made once before timing, so that only the code library's side is measured.
void serveFromDisk(channels::Messenger &messenger, ReaderFiles &files, bool encodeAhead)
{
    auto ready = std::make_shared<QHash<qint64, QString>>();
    if (encodeAhead) {
        QFile book(bookPath());
        book.open(QIODevice::ReadOnly);
        const qint64 chunk = app::ReaderPageHandler::kNativeReadChunk;
        for (qint64 offset = 0; offset < kBookBytes; offset += chunk) {
            const QJsonObject reply{
                {QStringLiteral("data"), QString::fromLatin1(book.read(chunk).toBase64())}};
            ready->insert(offset,
                          QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
        }
    }
    messenger.setHandler(
        QStringLiteral("tessik_reader/apple"),
        [&files, ready](const channels::MethodCall &call, channels::ReplySink reply) {
            const QJsonObject request = QJsonDocument::fromJson(call.text().toUtf8()).object();
            const QString method = request.value(QStringLiteral("method")).toString();
            const QJsonObject options = request.value(QStringLiteral("options")).toObject();
            const qint64 offset = options.value(QStringLiteral("offset")).toInteger(-1);
            if (method == QLatin1String("serveRead") && ready->contains(offset)) {
                reply.success(ready->value(offset));
                return;
            }
            files.request(method, ReaderCall(options, [reply](const channels::ChannelReply &r) {
                              reply(r);
                          }));
        });
}

void DiskRead(benchmark::State &state)
{
    const QString path = bookPath();
    for (auto _ : state) {
        QFile book(path);
        book.open(QIODevice::ReadOnly);
        qint64 total = 0;
        while (!book.atEnd())
            total += book.read(app::ReaderPageHandler::kNativeReadChunk).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kBookBytes);
}

void NativeFileRoute(benchmark::State &state)
{
    const QString path = bookPath();
    channels::Messenger messenger;
    ReaderFiles files(std::nullopt);
    serveFromDisk(messenger, files, state.range(0) == 1);
    app::PageServer server;
    server.listen(0);
    app::ReaderPageSetup setup;
    setup.port = server.port();
    setup.fileToken = kToken;
    setup.messenger = &messenger;
    setup.secret = kSecret;
    auto handler = std::make_shared<app::ReaderPageHandler>(setup);
    server.setHandler(
        [handler](app::HttpRequest request, std::shared_ptr<app::PageResponse> response) {
            return app::ReaderPageHandler::handle(handler, std::move(request), std::move(response));
        });
    const QByteArray request =
        "GET /native-file/" + kToken.toUtf8() + QUrl::toPercentEncoding(path, "/") +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n" +
        app::kPageSecretHeader + ": " + kSecret + "\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        QTcpSocket socket;
        qint64 received = 0;
        bool closed = false;
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [&] { received += socket.readAll().size(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.write(request);
        while (!closed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        received += socket.readAll().size();
        if (received < kBookBytes)
            state.SkipWithError("the stream ended early");
    }
    state.SetBytesProcessed(state.iterations() * kBookBytes);
}

BENCHMARK(DiskRead)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0: the executable encodes each piece as it is asked for; 1: pieces encoded ahead.
BENCHMARK(NativeFileRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
