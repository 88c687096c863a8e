// A 200 MB cloud source downloaded by the page host's cloud downloads over real TLS: from the
// account emulator's storage host, run as a program of its own (as a remote host would be),
// through its CONNECT proxy, each piece hashed and written to the private download folder.
// Reports the throughput and how far the resident memory of this process rose above where it
// started.
#include "await_task.h"
#include "platform/webview/cloud_downloads.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr qint64 kSourceBytes = 200'000'000;

// The resident and peak resident memory of this process, in bytes.
std::pair<qint64, qint64> memory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    qint64 resident = 0;
    qint64 peak = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            resident = parts[1].toLongLong() * 1024;
        if (parts.size() >= 2 && parts[0] == "VmHWM:")
            peak = parts[1].toLongLong() * 1024;
    }
    return {resident, peak};
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The emulator in its own process, driven through its test routes on the plain port.
class Emulator
{
public:
    Emulator()
    {
        process_.setProgram(QStringLiteral(TESSIK_EMULATOR_RUNNER));
        process_.setArguments({QStringLiteral("--ca-file"), folder_.filePath("ca.pem")});
        process_.start();
        if (!process_.waitForReadyRead(30000))
            throw std::runtime_error("the account emulator did not start");
        const QByteArray line = process_.readLine().trimmed();
        port_ = quint16(line.sliced(line.indexOf('=') + 1).toUInt());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(folder_.filePath("ca.pem"));
        QSslConfiguration::setDefaultConfiguration(configuration);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port_));
    }

    ~Emulator()
    {
        process_.kill();
        process_.waitForFinished();
    }

    QJsonObject post(const QString &route, const QJsonObject &body)
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/emulator/%2").arg(port_).arg(route)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            network_.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        testsupport::waitUntil([&] { return reply->isFinished(); }, 60000);
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error("the emulator refused " + route.toStdString());
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
    QNetworkAccessManager network_;
};

void CloudDownloadOverTls(benchmark::State &state)
{
    Emulator emulator;
    const QJsonObject stored = emulator.post(
        QStringLiteral("objects"), {{"path", "/books/large.epub"}, {"size", kSourceBytes}});
    const QJsonObject description{
        {"url",
         emulator.post(QStringLiteral("sign"), {{"method", "GET"}, {"path", "/books/large.epub"}})
             .value("url")},
        {"bytes", kSourceBytes},
        {"sourceSha256", stored.value("sha256")},
        {"sourceFormat", "epub"}};
    QTemporaryDir temporary;
    app::CloudDownloads downloads(
        app::CloudDownloads::folderOf(temporary.path(), QString(64, QLatin1Char('a'))),
        [description](QString, QJsonObject) -> QCoro::Task<QJsonValue> {
            const QJsonValue answer = description;
            co_return answer;
        },
        QUrl(QStringLiteral("https://storage.test")));
    qint64 growth = 0;
    for (auto _ : state) {
        const qint64 before = memory().first;
        resetPeakMemory();
        auto download = downloads.request(QStringLiteral("downloadNative"), {});
        const QJsonObject result = testsupport::awaitTask(download, 120000).toObject();
        growth = std::max(growth, memory().second - before);
        state.PauseTiming();
        testsupport::awaitTask(
            downloads.request(QStringLiteral("releaseNative"), {{"token", result.value("token")}}));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kSourceBytes);
    state.counters["memory_growth_MB"] = double(growth) / 1e6;
}

// The same transfer through Qt's web client, read and dropped, for comparison: that client hands
// the body from its network thread in pieces of a few kilobytes, one event each, which is why
// cloud downloads read their own socket instead.
void TlsTransferAlone(benchmark::State &state)
{
    Emulator emulator;
    emulator.post(QStringLiteral("objects"),
                  {{"path", "/books/large.epub"}, {"size", kSourceBytes}});
    const QUrl url(
        emulator.post(QStringLiteral("sign"), {{"method", "GET"}, {"path", "/books/large.epub"}})
            .value("url")
            .toString());
    QNetworkAccessManager network;
    for (auto _ : state) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        qint64 received = 0;
        QObject::connect(reply.get(), &QNetworkReply::readyRead,
                         [&] { received += reply->readAll().size(); });
        testsupport::waitUntil([&] { return reply->isFinished(); }, 120000);
        received += reply->readAll().size();
        if (received != kSourceBytes)
            state.SkipWithError("the transfer was incomplete");
    }
    state.SetBytesProcessed(state.iterations() * kSourceBytes);
}

} // namespace

BENCHMARK(TlsTransferAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CloudDownloadOverTls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
