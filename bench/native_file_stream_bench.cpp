// A 100 MiB book streamed through the page server's native-file route (page server, native
// channel requests, base64 pieces) beside reading the same file straight from disk.
#include "page_server.h"
#include "reader_page_handler.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <messenger.h>

namespace {

constexpr qint64 kBookBytes = 100LL * 1024 * 1024;
const QString kToken = QStringLiteral("benchToken123456");
const QByteArray kSecret = "bench-secret";

QString bookPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("book.pdf"));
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

// The executable's Filesystem plugin, answering from the real file. With `encodeAhead` every
// reply text is made once before timing, so that only the code library's side is measured.
void serveFromDisk(channels::Messenger &messenger, const QString &path, bool encodeAhead)
{
    auto encode = [path](const QJsonObject &request) {
        const QJsonObject options = request.value(QStringLiteral("options")).toObject();
        QFile book(path);
        book.open(QIODevice::ReadOnly);
        QJsonObject result;
        if (request.value(QStringLiteral("method")) == QLatin1String("serveInfo")) {
            result.insert(QStringLiteral("size"), book.size());
        } else {
            book.seek(options.value(QStringLiteral("offset")).toInteger());
            const QByteArray bytes = book.read(options.value(QStringLiteral("length")).toInteger());
            result.insert(QStringLiteral("data"), QString::fromLatin1(bytes.toBase64()));
        }
        return QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
    };
    auto ready = std::make_shared<QHash<QString, QString>>();
    if (encodeAhead) {
        const qint64 chunk = app::ReaderPageHandler::kNativeReadChunk;
        for (qint64 offset = 0; offset < kBookBytes; offset += chunk) {
            const QJsonObject request{
                {QStringLiteral("method"), QStringLiteral("serveRead")},
                {QStringLiteral("options"),
                 QJsonObject{{QStringLiteral("offset"), offset},
                             {QStringLiteral("length"), std::min(chunk, kBookBytes - offset)}}}};
            ready->insert(QString::number(offset), encode(request));
        }
    }
    messenger.setHandler(
        QStringLiteral("tessik_reader/apple"),
        [encode, ready](const channels::MethodCall &call, channels::ReplySink reply) {
            const QJsonObject request = QJsonDocument::fromJson(call.text().toUtf8()).object();
            const QString offset = QString::number(request.value(QStringLiteral("options"))
                                                       .toObject()
                                                       .value(QStringLiteral("offset"))
                                                       .toInteger());
            const bool read = request.value(QStringLiteral("method")) == QLatin1String("serveRead");
            reply.success(read && ready->contains(offset) ? ready->value(offset) : encode(request));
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
    serveFromDisk(messenger, path, state.range(0) == 1);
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
        "GET /native-file/" + kToken.toUtf8() +
        "/book.pdf HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n" +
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
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
