// Backups of a large library in the real web view (offscreen) over the real reader database,
// file panels and page server, driven from C++ as the application drives it: "app.backup.export"
// of 2,000 books with 50 bookmarks each, and "app.backup.import" of that file into the same
// books after their bookmarks, places and change times were cleared (every book restored, every
// bookmark written). Times are wall-clock, in milliseconds. The stages of each (reading the
// data, making and checking the text, moving it between page and host, the host's file work,
// the merge's reading and writing) are timed again inside the page, the runtime's backups made
// there with each of its parts wrapped in a clock.
#include "await_task.h"
#include "event_loop.h"
#include "page_steps.h"
#include "reader_page_host.h"
#include "view_samples.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <map>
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

// One export and one import through the runtime's own backups, made in the page with a clock
// around each part it is given; gives the milliseconds of each stage.
constexpr const char *kStagesBody = R"(
    const { Backups } = await load('src/library/backups.js');
    const { BackupRepository } = await load('src/db/backup-repository.js');
    const { readRange, uploadText } = await load('src/host/page-transfers.js');
    const stages = {};
    const timed = (name, work) => async (...args) => {
      const start = performance.now();
      try {
        return await work(...args);
      } finally {
        stages[name] = (stages[name] ?? 0) + performance.now() - start;
      }
    };
    const sql = { query: 0, write: 0 };
    const timedClient = new SqlClient(async (message) => {
      const start = performance.now();
      try {
        return await window.tessikReaderNativeStorage.request(message);
      } finally {
        const kind = ['batch', 'run'].includes(message.operation) ? 'write' : 'query';
        sql[kind] += performance.now() - start;
      }
    });
    const repository = new BackupRepository(timedClient);
    const native = window.tessikReaderNative;
    const backups = new Backups({
      repository: {
        readingData: timed('export_read', () => repository.readingData()),
        merge: timed('import_merge', (...args) => repository.merge(...args)),
      },
      native: { request: (plugin, method, options) =>
        timed(`${method}_host`, () => native.request(plugin, method, options))() },
      fileBase: window.tessikReaderNativeFileBase,
      readRange: timed('import_transfer', readRange),
      upload: timed('export_transfer', uploadText),
      now: () => Date.now(),
      onChanged: () => {},
    });
    let start = performance.now();
    await backups.export();
    stages.export_page = performance.now() - start;
    stages.export_text = stages.export_page - stages.export_read - stages.export_transfer -
      stages.saveJson_host;
    await %1;
    sql.query = 0;
    sql.write = 0;
    start = performance.now();
    await backups.import();
    stages.import_page = performance.now() - start;
    stages.import_parse = stages.import_page - stages.pickJson_host - stages.import_transfer -
      stages.import_merge;
    stages.import_merge_queries = sql.query;
    stages.import_merge_writes = sql.write;
    return stages;)";

// The reading data cleared, as an expression of the page step.
QString clearingBody()
{
    return QStringLiteral("(async () => {%1})()").arg(readingBody().arg(QStringLiteral("false")));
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

    // The stages of one export and one import, each a median of the iterations' times.
    void stages(benchmark::State &state)
    {
        setReadingData(true);
        std::map<QString, Samples> stages;
        for (auto _ : state) {
            QFile::remove(backup_);
            host_.panels.saveChoices.push_back(backup_);
            host_.panels.choices.push_back(backup_);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject times =
                run(QString::fromLatin1(kStagesBody).arg(clearingBody())).toObject();
            state.SetIterationTime(millisecondsOf(timer) / 1e3);
            for (auto it = times.begin(); it != times.end(); ++it)
                stages[it.key()].add(it.value().toDouble());
        }
        if (run(QString::fromLatin1(kCountBookmarks)).toInt() != kBooks * kBookmarks)
            state.SkipWithError("the import did not restore every bookmark");
        for (const auto &[name, samples] : stages)
            samples.report(state, name.toStdString());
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
            add("BackupStages/2000_books_50_bookmarks",
                [&](benchmark::State &s) { bench.stages(s); });
        });
}
