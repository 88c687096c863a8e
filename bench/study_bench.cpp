// Study across books in the real web view (offscreen) over the real reader database, file
// panels and page server, driven from C++ as the application drives it: pages of "app.notes"
// (plain, filtered by colour and book, searched) and "app.words" over 100,000 highlights of 50
// books, "app.flashcards.open" over all of them, importing a 50,000-entry vocabulary pack, and
// finding 10,000 vocabulary terms plus that pack's 50,000 in a 200 KB chapter. Times are
// wall-clock, in milliseconds.
#include "await_task.h"
#include "event_loop.h"
#include "page_steps.h"
#include "reader_page_host.h"
#include "view_samples.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <functional>
#include <stdexcept>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;
using testsupport::waitUntil;

constexpr int kWaitMs = 600000;
constexpr int kBooks = 50;
constexpr int kHighlights = 100000;
constexpr int kPackEntries = 50000;

// 50 books and 100,000 highlights in the five colours, two in five a single word (vocabulary
// in the colours chosen for it), every seventh with a note; each with its terms row, as the
// reader writes them.
QString seedBody()
{
    return QStringLiteral(R"(
    const { normalizedTerm, foldedText } = await load('src/study/terms.js');
    const colours = ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'];
    const words = ['harbour', 'keeper', 'lantern', 'stair', 'tide', 'gull', 'rock', 'shoal'];
    const writes = [];
    for (let n = 0; n < %1; n += 1) {
      const id = `bench-book-${n}`;
      const title = `Book number ${n}`;
      writes.push({
        statement: `INSERT INTO books (id, title, author, title_key, author_key, format,
          source_hash, folder, folder_path, source_file, added_at, recent_at)
          VALUES (?, ?, 'An Author', ?, 'an author', 'epub', ?, ?, ?, 'source.epub', ?, ?)`,
        values: [id, title, title.toLowerCase(), n.toString(16).padStart(64, '0'),
          `tessik-reader-books/${id}`, `/nowhere/${id}`, n, n],
      });
    }
    const rows = [];
    const terms = [];
    for (let i = 0; i < %2; i += 1) {
      const text = i % 5 < 2 ? `${words[i % 8]}${i % 10000}` : `The passage number ${i} of the harbour`;
      const note = i % 7 === 0 ? `A note on passage ${i}` : '';
      const annotation = { id: `h${i}`, category: colours[i % 5], exactText: text, note,
        start: { blockId: `s0-o${i}` }, end: { blockId: `s0-o${i + 1}` },
        anchor: { section: 0, startOffset: i, endOffset: i + 1, prefix: '', suffix: '' },
        createdAt: i, updatedAt: i };
      rows.push([annotation.id, `bench-book-${i % %1}`, 0, i, i + 1, annotation.category, text,
        note, i, i, JSON.stringify(annotation)]);
      terms.push([annotation.id, normalizedTerm(text), foldedText(`${text}\n${note}`)]);
    }
    const insert = (table, columns, list) => {
      const per = Math.floor(990 / columns.length);
      for (let at = 0; at < list.length; at += per) {
        const chunk = list.slice(at, at + per);
        writes.push({ statement: `INSERT INTO ${table} (${columns.join(', ')}) VALUES ` +
          chunk.map(() => `(${columns.map(() => '?').join(', ')})`).join(', '),
          values: chunk.flat() });
      }
    };
    insert('annotations', ['id', 'book_id', 'section', 'start_offset', 'end_offset', 'category',
      'exact_text', 'note', 'created_at', 'updated_at', 'data'], rows);
    insert('highlight_terms', ['annotation_id', 'normalized', 'folded'], terms);
    await client.write(writes);
    const [{ total }] = await client.query('SELECT count(*) AS total FROM highlight_terms');
    return total;)")
        .arg(kBooks)
        .arg(kHighlights);
}

// The finding of terms in a chapter, as the page runs it for a section: 10,000 vocabulary terms
// and 50,000 pack terms looked for in 200 KB of text. Gives {build, find} in milliseconds.
constexpr const char *kUnderlineBody = R"(
    const { TermMatcher, termKey } = await load('src/study/term-matcher.js');
    const terms = [];
    for (let n = 0; n < 10000; n += 1) terms.push({ key: termKey(`word${n}`), value: n });
    for (let n = 0; n < 50000; n += 1) terms.push({ key: termKey(`term ${n}`), value: n });
    let text = '';
    for (let n = 0; text.length < 200000; n += 1) {
      text += `The keeper saw term ${n * 7} and word${n} by the harbour wall. `;
    }
    let began = performance.now();
    const matcher = new TermMatcher(terms);
    const build = performance.now() - began;
    began = performance.now();
    const found = matcher.find(text);
    return { build, find: performance.now() - began, found: found.length };)";

QByteArray packFile(int revision)
{
    QJsonArray entries;
    for (int n = 0; n < kPackEntries; ++n) {
        entries.append(QJsonObject{
            {"id", QStringLiteral("e%1").arg(n)},
            {"term", QStringLiteral("term %1").arg(n)},
            {"definition", QJsonObject{{"definition", QStringLiteral("Meaning %1.").arg(n)},
                                       {"partOfSpeech", "noun"}}}});
    }
    return QJsonDocument(QJsonObject{{"format", "tessik-vocabulary-pack"},
                                     {"version", 1},
                                     {"bookName", "Book number 0"},
                                     {"revision", revision},
                                     {"entries", entries}})
        .toJson(QJsonDocument::Compact);
}

class StudyBench
{
public:
    StudyBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        if (run(seedBody()).toInt() != kHighlights)
            throw std::runtime_error("the highlights were not seeded");
        QJsonObject colors;
        for (const char *key : {"yellows", "greens", "blues", "oranges", "pinks"}) {
            const bool vocabulary =
                QLatin1String(key) == "yellows" || QLatin1String(key) == "greens";
            colors.insert(key, QJsonObject{{"vocabulary", vocabulary}, {"match", vocabulary}});
        }
        command("app.settings.set", {{"settings", QJsonObject{{"colors", colors}}}});
    }

    // Times `request` with `args`; `check` says whether the reply is what was asked for.
    void timeRequest(benchmark::State &state, const QString &request, const QJsonObject &args,
                     const std::function<bool(const QJsonObject &)> &check)
    {
        Samples samples;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const QJsonObject reply = command(request, args);
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
            if (!check(reply)) {
                state.SkipWithError("the reply is not what was asked for");
                return;
            }
            if (reply.contains("session"))
                command("app.flashcards.close", {{"session", reply["session"]}});
        }
        samples.report(state, request.toStdString());
    }

    // Pick (read and checked) and confirm (stored), and the pick alone.
    void importPack(benchmark::State &state)
    {
        Samples samples;
        Samples picks;
        int revision = 0;
        for (auto _ : state) {
            const QString path = host_.home.path() + "/pack.json";
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("the pack file was not written");
            file.write(packFile(++revision));
            file.close();
            host_.panels.choices.push_back(path);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject picked = command("app.pack.pick", {{"bookId", "bench-book-0"}});
            picks.add(millisecondsOf(timer));
            const QJsonObject confirmed = command(
                "app.pack.confirm", {{"bookId", "bench-book-0"}, {"token", picked["token"]}});
            samples.add(millisecondsOf(timer));
            state.SetIterationTime(samples.last() / 1e3);
            if (confirmed["pack"]["revision"] != revision) {
                state.SkipWithError("the pack was not imported");
                return;
            }
        }
        samples.report(state, "import");
        picks.report(state, "pick");
    }

    void underline(benchmark::State &state)
    {
        Samples builds;
        Samples finds;
        for (auto _ : state) {
            const QJsonObject times = run(QString::fromLatin1(kUnderlineBody)).toObject();
            builds.add(times["build"].toDouble());
            finds.add(times["find"].toDouble());
            state.SetIterationTime((builds.last() + finds.last()) / 1e3);
            if (times["found"].toInt() < 1000) {
                state.SkipWithError("the terms were not found");
                return;
            }
        }
        builds.report(state, "build");
        finds.report(state, "find");
    }

private:
    QJsonValue run(const QString &body) { return bench::runPageStep(*bridge_, body, kWaitMs); }

    QJsonObject command(const QString &type, const QJsonObject &args)
    {
        return awaitTask(bridge_->command(type, args), kWaitMs).toObject();
    }

    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
};

QJsonObject notesArgs(const QString &query, const QString &category, const QString &book)
{
    return {{"offset", 0}, {"query", query}, {"category", category}, {"book", book}};
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runWebViewBenchmarks<StudyBench>(
        argc, argv, "study_bench", 5,
        [](StudyBench &bench, const bench::ManualTimeBenchmarks &add) {
            const auto pageOf = [](int total) {
                return [total](const QJsonObject &reply) {
                    return reply["total"].toInt() == total && !reply["items"].toArray().isEmpty();
                };
            };
            add("Notes/100000_highlights_plain", [&](benchmark::State &s) {
                bench.timeRequest(s, "app.notes", notesArgs("", "", ""), pageOf(kHighlights));
            });
            // Book 7's highlights are all blue (every 50th from the 8th, every 5th blue).
            add("Notes/100000_highlights_colour_and_book", [&](benchmark::State &s) {
                bench.timeRequest(s, "app.notes", notesArgs("", "Blues", "bench-book-7"),
                                  pageOf(kHighlights / kBooks));
            });
            add("Notes/100000_highlights_search", [&](benchmark::State &s) {
                bench.timeRequest(s, "app.notes", notesArgs("NUMBER 99997", "", ""), pageOf(1));
            });
            add("Words/40000_vocabulary_highlights", [&](benchmark::State &s) {
                bench.timeRequest(
                    s, "app.words", {{"offset", 0}, {"query", ""}, {"book", ""}},
                    [](const QJsonObject &reply) { return reply["items"].toArray().size() == 60; });
            });
            add("Flashcards/open_100000_highlights", [&](benchmark::State &s) {
                bench.timeRequest(s, "app.flashcards.open",
                                  {{"source", "notes"},
                                   {"query", ""},
                                   {"book", ""},
                                   {"category", ""},
                                   {"snapshot", ""}},
                                  pageOf(kHighlights));
            });
            add("Pack/import_50000_entries", [&](benchmark::State &s) { bench.importPack(s); });
            add("Underline/60000_terms_200KB_chapter",
                [&](benchmark::State &s) { bench.underline(s); });
        });
}
