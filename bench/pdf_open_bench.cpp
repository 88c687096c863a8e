// A large PDF in the reader runtime, in the real web view (offscreen) over the real page server,
// reader database and native import, driven from C++ as the application drives it. One run
// measures "open" of a 2,500-page reference manual of about 6.5 MB until its first page is drawn,
// and until the page where it was left (page 2,000) is drawn, and "search.query" of a phrase on
// one page through all 2,500 pages: cold (the book just opened, no page's text read) and warm
// (searched again in the same open book). Times are wall-clock, in milliseconds; the first open
// of the run also loads the PDF library into the page.
#include "await_task.h"
#include "event_loop.h"
#include "reader_page_host.h"
#include "sample_books.h"
#include "view_samples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

using bench::inkOf;
using bench::kBlankInk;
using bench::kPageInk;
using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;
using testsupport::waitUntil;

constexpr int kWaitMs = 60000;
constexpr int kDrawMs = 30000;
constexpr int kPages = 2500;
constexpr int kSavedPage = 2000;

// The page with the manual imported; each benchmark opens it where the previous one left it.
class PdfOpenBench
{
public:
    PdfOpenBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        const QString folder = host_.home.path() + "/Books";
        QDir().mkpath(folder);
        QFile file(folder + "/manual.pdf");
        const std::string bytes = e2e::referenceManualPdf(
            kPages, "/Title (The Reference Manual) /Author (The Maintainers)");
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()))
            throw std::runtime_error("the book could not be written");
        file.close();
        bookBytes_ = static_cast<double>(bytes.size());
        host_.panels.choices.push_back(file.fileName());
        const QJsonObject imported =
            awaitTask(bridge_->command("import.pick", {}), kWaitMs).toObject();
        if (imported["status"] != "imported")
            throw std::runtime_error("the book was not imported");
        book_ = awaitTask(bridge_->command("app.library", {{"offset", 0},
                                                           {"query", ""},
                                                           {"sort", "most-recent"},
                                                           {"readingStatus", "all"},
                                                           {"withAudio", false}}),
                          kWaitMs)
                    .toObject()["items"]
                    .toArray()
                    .first()
                    .toObject();
    }
    ~PdfOpenBench() { e2e::ReaderPageHost::closePage(*bridge_, kWaitMs); }

    // From "open" until its reply and until the view shows page `page` (1 or the saved one).
    void open(benchmark::State &state, int page)
    {
        state.counters["book_MB"] = bookBytes_ / 1e6;
        state.counters["pages"] = kPages;
        Samples replied;
        Samples drawn;
        for (auto _ : state) {
            closeBook();
            QElapsedTimer timer;
            timer.start();
            const QJsonObject opened = awaitTask(bridge_->open(book_), kWaitMs);
            isOpen_ = true;
            replied.add(millisecondsOf(timer));
            if (opened["page"].toInt() != page) {
                state.SkipWithError("the book opened at another page");
                return;
            }
            if (!waitUntil([&] { return inkOf(shot()) > kPageInk; }, kDrawMs)) {
                state.SkipWithError("the page was never drawn");
                return;
            }
            drawn.add(millisecondsOf(timer));
            state.SetIterationTime(drawn.last() / 1e3);
        }
        replied.report(state, "reply");
        drawn.report(state, "drawn");
    }

    // "search.query" of a phrase found on one page only; cold: the book is opened anew before
    // each search, so no page's text was read yet.
    void search(benchmark::State &state, bool cold)
    {
        state.counters["pages"] = kPages;
        Samples searched;
        for (auto _ : state) {
            if (cold || !isOpen_) {
                closeBook();
                awaitTask(bridge_->open(book_), kWaitMs);
                isOpen_ = true;
            }
            QElapsedTimer timer;
            timer.start();
            const QJsonObject found =
                awaitTask(bridge_->command("search.query", {{"query", "2417.13 The option"}}),
                          kWaitMs)
                    .toObject();
            searched.add(millisecondsOf(timer));
            if (found["total"].toInt() != 1) {
                state.SkipWithError("the search did not find the one page");
                return;
            }
            state.SetIterationTime(searched.last() / 1e3);
        }
        searched.report(state, "searched");
    }

    // Leaves the book at `page`, as a reader who read that far.
    void leaveAt(int page)
    {
        if (!isOpen_) {
            awaitTask(bridge_->open(book_), kWaitMs);
            isOpen_ = true;
        }
        awaitTask(bridge_->command("navigation.chapter",
                                   {{"targetId", "pdf-page-" + QString::number(page)}}),
                  kWaitMs);
        closeBook();
    }

private:
    QImage shot() const { return bridge_->transport().view()->grab().toImage(); }

    void closeBook()
    {
        if (!isOpen_)
            return;
        awaitTask(bridge_->close(), kWaitMs);
        isOpen_ = false;
        if (!waitUntil([&] { return inkOf(shot()) < kBlankInk; }, kDrawMs))
            throw std::runtime_error("the closed book stayed on the view");
    }

    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
    QJsonObject book_;
    double bookBytes_ = 0;
    bool isOpen_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    return bench::runWebViewBenchmarks<PdfOpenBench>(
        argc, argv, "pdf_open_bench", 5,
        [](PdfOpenBench &bench, const bench::ManualTimeBenchmarks &add) {
            add("OpenToFirstPage/pdf_2500_pages", [&](benchmark::State &s) { bench.open(s, 1); });
            add("OpenToSavedPage/pdf_2500_pages_at_2000", [&](benchmark::State &s) {
                bench.leaveAt(kSavedPage);
                bench.open(s, kSavedPage);
            });
            add("SearchCold/pdf_2500_pages", [&](benchmark::State &s) { bench.search(s, true); });
            add("SearchWarm/pdf_2500_pages",
                [&](benchmark::State &s) { bench.search(s, false); });
        });
}
