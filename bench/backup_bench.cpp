// Backups of a large library in the real web view (offscreen) over the real reader database,
// file panels and page server, driven from C++ as the application drives it: "app.backup.export"
// of 2,000 books with 50 bookmarks each, and "app.backup.import" of that file into the same
// books after their bookmarks, places and change times were cleared (every book restored, every
// bookmark written). Times are wall-clock, in milliseconds.
#include "await_task.h"
#include "event_loop.h"
#include "page_steps.h"
#include "reader_page_host.h"
#include "view_samples.h"

#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;
using testsupport::waitUntil;

constexpr int kWaitMs = 120000;
constexpr int kBooks = 2000;
constexpr int kBookmarks = 50;

// The books as an import records them, each with a place, edited details and bookmarks.
QString seedBody()
{
    return QStringLiteral(R"(
    const writes = [];
    for (let n = 0; n < %1; n += 1) {
      const id = `bench-book-${n}`;
      const title = `Book number ${n} with a title of ordinary length`;
      writes.push({
        statement: `INSERT INTO books (id, title, author, title_key, author_key, format,
          source_hash, folder, folder_path, source_file, added_at, recent_at)
          VALUES (?, ?, 'An Author', ?, 'an author', 'epub', ?, ?, ?, 'source.epub', ?, ?)`,
        values: [id, title, title.toLowerCase(), n.toString(16).padStart(64, '0'),
          `tessik-reader-books/${id}`, `/nowhere/${id}`, n, n],
      });
    }
    await client.write(writes);
    return %1;)")
        .arg(kBooks);
}

constexpr const char *kCountBookmarks = R"(
    const [{ marks }] = await client.query('SELECT count(*) AS marks FROM bookmarks');
    return marks;)";

// Places, change times and bookmarks of every book: what the export saves and the import
// restores.
QString readingBody()
{
    return (QStringLiteral(R"(
    const writes = [
      { statement: 'DELETE FROM bookmarks', values: [] },
      { statement: 'DELETE FROM book_changes', values: [] },
      { statement: 'UPDATE books SET position = NULL, progress = 0, location_progress = 0',
        values: [] },
    ];
    if (%3) {
      for (let n = 0; n < %1; n += 1) {
        const id = `bench-book-${n}`;
        writes.push(
          { statement: `UPDATE books SET position = ?, progress = 42.5, location_progress = 42.5,
              date_started = '2024-03-01' WHERE id = ?`,
            values: [JSON.stringify({ section: n % 40, offset: n * 7 }), id] },
          { statement: `INSERT INTO book_changes (book_id, details_changed_at, place_changed_at)
              VALUES (?, ?, ?)`, values: [id, 1000 + n, 2000 + n] });
        for (let m = 0; m < %2; m += 1) {
          writes.push({ statement: `INSERT INTO bookmarks (book_id, block_id, chapter_id, page,
              created_at) VALUES (?, ?, ?, ?, ?)`,
            values: [id, `s${m}-o${m * 131}`, `chapter-${m}`, m * 12, m] });
        }
      }
    }
    await client.write(writes);)") +
            QString::fromLatin1(kCountBookmarks))
        .arg(kBooks)
        .arg(kBookmarks);
}

class BackupBench
{
public:
    BackupBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        if (run(seedBody()).toInt() != kBooks)
            throw std::runtime_error("the library was not seeded");
        backup_ = host_.home.path() + "/backup.json";
    }

    void exportAll(benchmark::State &state)
    {
        setReadingData(true);
        Samples exports;
        for (auto _ : state) {
            QFile::remove(backup_);
            host_.panels.saveChoices.push_back(backup_);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject reply = command("app.backup.export");
            exports.add(millisecondsOf(timer));
            state.SetIterationTime(exports.last() / 1e3);
            if (!reply["message"].toString().startsWith("Saved 2,000 books with 100,000")) {
                state.SkipWithError("the export did not save every book");
                return;
            }
        }
        state.counters["bytes"] = static_cast<double>(QFile(backup_).size());
        exports.report(state, "export");
    }

    void importAll(benchmark::State &state)
    {
        Samples imports;
        for (auto _ : state) {
            setReadingData(false);
            host_.panels.choices.push_back(backup_);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject reply = command("app.backup.import");
            imports.add(millisecondsOf(timer));
            state.SetIterationTime(imports.last() / 1e3);
            if (reply["message"] != "Restored 2,000 books; 0 more come back when their files are "
                                    "imported.") {
                state.SkipWithError("the import did not restore every book");
                return;
            }
        }
        if (run(QString::fromLatin1(kCountBookmarks)).toInt() != kBooks * kBookmarks)
            state.SkipWithError("the import did not restore every bookmark");
        imports.report(state, "import");
    }

private:
    void setReadingData(bool present)
    {
        QString body = readingBody().arg(present ? "true" : "false");
        const int marks = run(body).toInt();
        if (marks != (present ? kBooks * kBookmarks : 0))
            throw std::runtime_error("the reading data was not set");
    }

    QJsonValue run(const QString &body) { return bench::runPageStep(*bridge_, body, kWaitMs); }

    QJsonObject command(const QString &type)
    {
        return awaitTask(bridge_->command(type, {}), kWaitMs).toObject();
    }

    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
    QString backup_;
};

} // namespace

int main(int argc, char **argv)
{
    return bench::runWebViewBenchmarks<BackupBench>(
        argc, argv, "backup_bench", 5,
        [](BackupBench &bench, const bench::ManualTimeBenchmarks &add) {
            add("BackupExport/2000_books_50_bookmarks",
                [&](benchmark::State &s) { bench.exportAll(s); });
            add("BackupImport/2000_books_50_bookmarks",
                [&](benchmark::State &s) { bench.importAll(s); });
        });
}
