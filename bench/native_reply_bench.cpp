// Costs on the path of every native file request: encoding a reply and checking a path.
#include "reader_call.h"
#include "reader_storage.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QJsonObject base64Reply(qsizetype bytes)
{
    return {{QStringLiteral("data"), QString::fromLatin1(QByteArray(bytes, 'x').toBase64())}};
}

// The whole answer of one call: encoding, hand-over to the main thread and the reply text.
void answerReply(benchmark::State &state)
{
    const QJsonObject reply = base64Reply(state.range(0));
    for (auto _ : state) {
        bool answered = false;
        ReaderCall call({}, [&](const channels::ChannelReply &) { answered = true; });
        call.resolve(reply);
        while (!answered)
            QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same answer for file bytes, written straight into the reply text.
void answerData(benchmark::State &state)
{
    const QByteArray bytes(state.range(0), 'x');
    for (auto _ : state) {
        bool answered = false;
        ReaderCall call({}, [&](const channels::ChannelReply &) { answered = true; });
        call.resolveData(bytes);
        while (!answered)
            QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void toolkitReply(benchmark::State &state)
{
    const QJsonObject reply = base64Reply(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void confinePath(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const ReaderStorage storage(std::nullopt);
    const QJsonValue path(QStringLiteral("books/shelf/one/book.epub"));
    const QJsonValue directory(QStringLiteral("DATA"));
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.location(path, directory));
}

} // namespace

// A serving chunk (768 KiB) and the largest file "readFile" answers (64 MiB).
BENCHMARK(answerReply)->Arg(786'432)->Arg(67'108'864)->Unit(benchmark::kMillisecond);
BENCHMARK(answerData)->Arg(786'432)->Arg(67'108'864)->Unit(benchmark::kMillisecond);
BENCHMARK(toolkitReply)->Arg(786'432)->Arg(67'108'864)->Unit(benchmark::kMillisecond);
BENCHMARK(confinePath)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
