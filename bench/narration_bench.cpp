// Narration in the reader runtime, in the real web view (offscreen) with the executable's native
// bridge, speaking to a speech daemon (start one with null audio and set SPEECHD_ADDRESS, as the
// speech tests' fixture does). Measures "audio.play" until the first word mark is drawn on the
// page, 20 times; between runs narration is paused, so each run starts from the paused word.
// Times are wall-clock, in milliseconds.
#include "await_task.h"
#include "event_loop.h"
#include "reader_page_host.h"
#include "sample_books.h"
#include "view_samples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;
using testsupport::waitUntil;

constexpr int kWaitMs = 60000;
constexpr int kWordMs = 15000;

class NarrationBench
{
public:
    NarrationBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        const QString folder = host_.home.path() + "/Books";
        QDir().mkpath(folder);
        QFile file(folder + "/keeper.epub");
        const std::string bytes = e2e::journeyEpub();
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()))
            throw std::runtime_error("the book could not be written");
        file.close();
        host_.panels.choices.push_back(file.fileName());
        const QJsonObject imported =
            awaitTask(bridge_->command("import.pick", {}), kWaitMs).toObject();
        if (imported["status"] != "imported")
            throw std::runtime_error("the book was not imported");
        awaitTask(bridge_->open(QJsonObject{{"id", imported["bookId"]}}), kWaitMs);
    }
    ~NarrationBench() { e2e::ReaderPageHost::closePage(*bridge_, kWaitMs); }

    void playToFirstWord(benchmark::State &state)
    {
        Samples replied;
        Samples marked;
        for (auto _ : state) {
            const int before = wordsMarked();
            QElapsedTimer timer;
            timer.start();
            awaitTask(bridge_->command("audio.play", {}), kWaitMs);
            replied.add(millisecondsOf(timer));
            if (!waitUntil([&] { return wordsMarked() > before; }, kWordMs)) {
                state.SkipWithError("no word was marked");
                return;
            }
            marked.add(millisecondsOf(timer));
            state.SetIterationTime(marked.last() / 1e3);
            awaitTask(bridge_->command("audio.pause", {}), kWaitMs);
        }
        replied.report(state, "speech_started");
        marked.report(state, "first_word");
    }

private:
    int wordsMarked()
    {
        return awaitTask(bridge_->transport().evaluate(
                             QStringLiteral("Number(document.getElementById('reader-stage').dataset"
                                            ".narrationWords || 0)")),
                         kWaitMs)
            .toInt();
    }

    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS"))
        std::fprintf(stderr, "narration_bench: SPEECHD_ADDRESS is not set; the desktop's own "
                             "speech daemon is used\n");
    return bench::runWebViewBenchmarks<NarrationBench>(
        argc, argv, "narration_bench", 20,
        [](NarrationBench &bench, const bench::ManualTimeBenchmarks &add) {
            add("PlayToFirstWordMark/epub", [&](benchmark::State &s) { bench.playToFirstWord(s); });
        });
}
