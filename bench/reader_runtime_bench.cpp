// The reader runtime in the real web view (offscreen) over the real page server, reader database
// and native import, driven from C++ as the application drives it. One run measures: "open" of a
// 10 MB EPUB, of a 500-section EPUB, of 8 MB plain-text and Markdown books and of an EPUB of one
// 8 MB chapter until the first page is drawn, one page turn until the new page is drawn, a font
// size change of each large book, and "app.library" for a page of 60 books out of 10,000;
// "search.query" through a 10 MB EPUB of text, its sections read afresh (cold) and read before
// (cached); a page turn asked during a search of the 8 MB chapter; a font size change with 500
// highlights drawn over the chapter. Times are wall-clock, in milliseconds.
#include "await_task.h"
#include "event_loop.h"
#include "machine_load.h"
#include "reader_page_host.h"
#include "sample_books.h"
#include "view_samples.h"
#include "zip_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::inkOf;
using bench::kBlankInk;
using bench::loadAverage;
using bench::treeMemoryMb;
using bench::kPageInk;
using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;
using testsupport::waitUntil;

constexpr int kWaitMs = 60000;
constexpr int kDrawMs = 10000;
constexpr int kLibrarySize = 10'000;
constexpr int kChapters = 80;
constexpr int kChapterBytes = 60'000;
// A long manual: many short sections.
constexpr int kManySections = 500;
constexpr int kSectionBytes = 6'000;
constexpr int kPictures = 16;
// Enough ink to show that something of a page is drawn.
constexpr int kSomeInk = 300;
// A book of text alone: 170 chapters of 60 KB, about 10 MB.
constexpr int kTextChapters = 170;
// Within the import's 8 MiB bound for plain text and Markdown.
constexpr std::size_t kTextBookBytes = 8'000'000;
constexpr int kHighlights = 500;
// The picture book: 400 chapters with a photograph each, read through 1,000 page turns.
constexpr int kPhotoSections = 400;
constexpr int kPhotoWidth = 2400;
constexpr int kPhotoHeight = 1800;
constexpr int kDistinctPhotographs = 12;
constexpr int kPictureTurns = 1000;
constexpr int kMemorySampleTurns = 50;

constexpr std::array kWords = {
    "the",     "harbour", "keeper",  "light",   "stair",    "sea",     "ships",    "wind",
    "morning", "evening", "rope",    "lantern", "and",      "of",      "a",        "to",
    "was",     "were",    "had",     "in",      "over",     "under",   "beyond",   "rocks",
    "tide",    "she",     "he",      "they",    "walked",   "counted", "wrote",    "names",
    "heavy",   "log",     "quietly", "storm",   "broke",    "against", "wall",     "until",
    "came",    "north",   "grey",    "water",   "village",  "bells",   "children", "ran",
    "along",   "shore",   "fishing", "boats",   "returned", "with",    "silver",   "nets",
    "old",     "captain", "told",    "stories", "about",    "islands", "far",      "away"};

// Prose that reads like a novel's and compresses like one (about three to one).
class Prose
{
public:
    explicit Prose(unsigned seed)
        : random_(seed)
    {}

    std::string paragraph()
    {
        std::string text = "<p>";
        const int sentences = 3 + static_cast<int>(random_() % 5);
        for (int s = 0; s < sentences; ++s)
            text += sentence() + (s + 1 < sentences ? " " : "");
        return text + "</p>\n";
    }

private:
    std::string sentence()
    {
        const int length = 8 + static_cast<int>(random_() % 14);
        std::string text;
        for (int w = 0; w < length; ++w) {
            std::string word = kWords[random_() % kWords.size()];
            if (w == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            text += (w ? " " : "") + word + (w == length / 2 && random_() % 3 == 0 ? "," : "");
        }
        return text + ".";
    }

    std::mt19937 random_;
};

// A picture that does not compress, as photographs in a book do not.
std::string noisePng(int seed)
{
    QImage picture(360, 500, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = 0xFF000000U | (random.generate() & 0xFFFFFFU);
    }
    return e2e::pngOf(picture).toStdString();
}

std::string chapterName(int chapter)
{
    return "text/chapter" + std::to_string(chapter + 1) + ".xhtml";
}

std::string chapterTitle(int chapter)
{
    return "Chapter " + std::to_string(chapter + 1);
}

// `chapters` chapters of about `chapterBytes` of prose each, a contents page, a style sheet and,
// with `pictures`, 16 pictures placed in the middle of every fifth chapter from the second on.
// With 80 chapters of 60 KB and pictures, about 10 MB.
// A plain-text or Markdown book of `bytes` bytes: short paragraphs, in Markdown under a heading
// every forty of them.
std::string largeText(std::size_t bytes, bool markdown)
{
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) {
        if (markdown && n % 40 == 1)
            text += "## Part " + std::to_string(n / 40 + 1) + "\n\n";
        text += "Paragraph " + std::to_string(n) +
                ": the harbour lamps were lit one by one as the boats came in on the evening "
                "tide, and the nets were hung to dry along the wall.\n\n";
    }
    text.resize(bytes);
    return text;
}

// An EPUB 3 titled `title` by Ada Marlow: `files` with their `manifest` items, read in the order
// of `spine`'s itemrefs, `contents` the list items of its contents page.
std::string epubPackage(const std::string &title, const std::string &uuid,
                        const std::string &manifest, const std::string &spine,
                        const std::string &contents, const std::vector<ZipEntry> &files)
{
    std::vector<ZipEntry> entries = {{.name = "mimetype", .content = "application/epub+zip"},
                                     {.name = "META-INF/container.xml",
                                      .content = R"(<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
</rootfiles></container>)",
                                      .method = 8}};
    entries.push_back({.name = "OEBPS/content.opf",
                       .content = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:)" + uuid +
                                  "</dc:identifier>\n<dc:title>" + title +
                                  R"(</dc:title><dc:creator>Ada Marlow</dc:creator>
<dc:language>en</dc:language></metadata>
<manifest>)" + manifest + "</manifest><spine>" +
                                  spine + "</spine></package>",
                       .method = 8});
    entries.push_back({.name = "OEBPS/nav.xhtml",
                       .content = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head><body><nav epub:type="toc"><ol>
)" + contents + "</ol></nav></body></html>",
                       .method = 8});
    entries.insert(entries.end(), files.begin(), files.end());
    return ZipArchive{entries}.build();
}

std::string largeEpub(int chapters, int chapterBytes, bool pictures)
{
    std::string manifest = R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml"
properties="nav"/><item id="css" href="style.css" media-type="text/css"/>)";
    std::string spine;
    std::string contents;
    std::vector<ZipEntry> files = {
        {.name = "OEBPS/style.css",
         .content = "body { font-family: serif } p { text-indent: 1.5em; margin: 0 }\n"
                    "h1 { text-align: center; margin: 2em 0 1em } img { display: block; "
                    "margin: 1em auto }\n",
         .method = 8}};
    Prose prose(7);
    for (int c = 0; c < chapters; ++c) {
        const std::string id = std::string("c").append(std::to_string(c + 1));
        manifest += "<item id=\"" + id + "\" href=\"" + chapterName(c) +
                    "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        contents += "<li><a href=\"" + chapterName(c) + "\">" + chapterTitle(c) + "</a></li>\n";
        std::string body;
        const bool pictured = pictures && c % 5 == 1 && c / 5 < kPictures;
        while (body.size() < static_cast<std::size_t>(chapterBytes)) {
            body += prose.paragraph();
            if (pictured && body.size() > static_cast<std::size_t>(chapterBytes / 2) &&
                body.find("<img") == std::string::npos) {
                const std::string picture = "images/plate" + std::to_string(c / 5 + 1) + ".png";
                body += "<p><img src=\"../" + picture + "\" alt=\"A plate\"/></p>\n";
                manifest += "<item id=\"p" + std::to_string(c / 5 + 1) + "\" href=\"" + picture +
                            "\" media-type=\"image/png\"/>";
                files.push_back({.name = "OEBPS/" + picture, .content = noisePng(c)});
            }
        }
        files.push_back({.name = "OEBPS/" + chapterName(c),
                         .content = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
                                    chapterTitle(c) +
                                    "</title><link rel=\"stylesheet\" href=\"../style.css\"/>"
                                    "</head><body><h1>" +
                                    chapterTitle(c) + "</h1>\n" + body + "</body></html>",
                         .method = 8});
    }
    return epubPackage("The Long Harbour", "0d6f3c1e-8a4b-4c7e-9f10-6b2a5d3e7c21", manifest, spine,
                       contents, files);
}

// A photograph of 2400 × 1800 as a JPEG: blocks of colour with grain over them, so that it is
// about as large as a photograph's file; once decoded, every one takes 17 MB whatever its file.
std::string photograph(int seed)
{
    QImage picture(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const quint32 block = static_cast<quint32>((x / 40) * 131 + (y / 40) * 71 + seed * 17);
            const quint32 grain = random.generate() & 0x0F0F0FU;
            line[x] = 0xFF000000U | ((block * 2654435761U) & 0xE0E0E0U) | grain;
        }
    }
    return e2e::pictureFile(picture, "JPEG", 80).toStdString();
}

// A picture book: `sections` chapters, each a page of prose, a photograph of its own file and a
// few lines after it. A handful of photographs are drawn, each stored under many names: the page
// decodes every name afresh.
std::string pictureEpub(int sections)
{
    std::vector<std::string> photographs;
    for (int p = 0; p < kDistinctPhotographs; ++p)
        photographs.push_back(photograph(p));
    std::string manifest = R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml"
properties="nav"/>)";
    std::string spine;
    std::string contents;
    std::vector<ZipEntry> entries;
    Prose prose(11);
    for (int c = 0; c < sections; ++c) {
        const std::string id = std::string("c").append(std::to_string(c + 1));
        const std::string picture = "images/photo" + std::to_string(c + 1) + ".jpg";
        manifest += "<item id=\"" + id + "\" href=\"" + chapterName(c) +
                    "\" media-type=\"application/xhtml+xml\"/><item id=\"i" + id + "\" href=\"" +
                    picture + "\" media-type=\"image/jpeg\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        contents += "<li><a href=\"" + chapterName(c) + "\">" + chapterTitle(c) + "</a></li>\n";
        std::string body;
        while (body.size() < 1500)
            body += prose.paragraph();
        body += "<p><img src=\"../" + picture + "\" alt=\"A photograph\"/></p>\n" +
                prose.paragraph();
        entries.push_back({.name = "OEBPS/" + picture,
                           .content = photographs[static_cast<std::size_t>(c) %
                                                  photographs.size()]});
        const std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
                                 chapterTitle(c) + "</title></head><body><h1>" + chapterTitle(c) +
                                 "</h1>\n" + body + "</body></html>";
        entries.push_back({.name = "OEBPS/" + chapterName(c), .content = page, .method = 8});
    }
    return epubPackage("Harbour Photographs", "5b0e9a4c-2f61-4d7a-8c3e-1a9d7e6f4b20", manifest,
                       spine, contents, entries);
}

// A library topped up to `total` books through the runtime's own storage code, whatever it
// already holds: the page imports the runtime's modules, has its books repository write each
// missing book (copies of an imported one with their own ids, titles, authors and dates) and
// sends those writes through its SQL client as one transaction in the database protocol's
// batches (the runtime's own client is idle meanwhile).
// The outcome lands in a global the C++ side polls: evaluating a script does not wait for its
// promise.
QString seedScript(int total)
{
    return QStringLiteral(R"((() => {
  window.__tessikBenchSeed = { done: false };
  (async () => {
    const module = (path) => import(new URL(path, location.href).href);
    const { SqlClient } = await module('src/db/sql-client.js');
    const { BooksRepository, sortKey } = await module('src/db/books-repository.js');
    const client = new SqlClient((message) => window.tessikReaderNativeStorage.request(message));
    const [template] = await client.query('SELECT * FROM books LIMIT 1');
    const [{ held }] = await client.query('SELECT count(*) AS held FROM books');
    const writes = [];
    const gather = new BooksRepository({ write: async (batch) => { writes.push(...batch); } });
    const adjectives = ['Silent', 'Northern', 'Last', 'Hidden', 'Burning', 'Winter', 'Golden',
      'Broken', 'Distant', 'Quiet', 'Salt', 'Iron', 'Glass'];
    const nouns = ['Harbour', 'Garden', 'River', 'Station', 'Orchard', 'Lighthouse', 'Archive',
      'Mountain', 'Letters', 'Island', 'Bridge', 'Kingdom'];
    const first = ['Ada', 'Émile', 'Jonas', 'Mira', 'Tobias', 'Ines', 'Olek', 'Ruth', 'Sven'];
    const last = ['Marlow', 'Okafor', 'Lindqvist', 'Duarte', 'Hale', 'Novak', 'Brandt', 'Ito'];
    for (let i = 1; i <= %1 - held; i += 1) {
      const title = `The ${adjectives[i % 13]} ${nouns[(i * 7) % 12]} ${Math.floor(i / 156) + 1}`;
      const author = i % 11 === 0 ? '' : `${first[i % 9]} ${last[(i * 5) % 8]}`;
      await gather.save({
        ...template,
        id: crypto.randomUUID(),
        title,
        author,
        title_key: sortKey(title),
        author_key: sortKey(author),
        source_hash: `${template.source_hash.slice(0, 48)}${String(i).padStart(16, '0')}`,
        progress: (i * 13) % 101,
        position: null,
        added_at: template.added_at - i * 60000,
        recent_at: template.recent_at - i * 60000,
      }, []);
    }
    await client.write(writes);
    const [{ books }] = await client.query('SELECT count(*) AS books FROM books');
    return books;
  })().then(
    (books) => { window.__tessikBenchSeed = { done: true, books }; },
    (failure) => { window.__tessikBenchSeed = { done: true, error: String(failure.message) }; });
  return true;
})())")
        .arg(total);
}

// Makes `count` highlights, one word each, spread over the text of the shown section, with the
// runtime's own modules, into a global; highlightsWriteScript() writes them.
QString highlightsScript(int count)
{
    return QStringLiteral(R"((() => {
  window.__tessikBenchHighlights = { done: false };
  (async () => {
    const module = (path) => import(new URL(path, location.href).href);
    const { SqlClient } = await module('src/db/sql-client.js');
    const { AnnotationsRepository } = await module('src/db/annotations-repository.js');
    const { ReadingText } = await module('src/reader/reading-text.js');
    const { anchorContext } = await module('src/reader/anchoring.js');
    const { textRunsOf, runsText } = await module('src/view/text-runs.js');
    const frame = [...document.querySelectorAll('iframe.reader-frame')]
      .find((f) => f.style.visibility !== 'hidden');
    const source = runsText(textRunsOf(frame.contentDocument.body));
    const text = new ReadingText(source.text, source.gaps);
    const words = [...text.display.matchAll(/\S+/g)];
    const step = Math.max(1, Math.floor(words.length / %1));
    const categories = ['Yellows', 'Greens', 'Blues', 'Oranges', 'Pinks'];
    const annotations = [];
    for (let i = 0; i < %1 && i * step < words.length; i += 1) {
      const word = words[i * step];
      const { start, end } = text.rawRange(word.index, word.index + word[0].length);
      annotations.push({
        id: crypto.randomUUID(), category: categories[i % 5], note: '',
        exactText: text.passage(start, end),
        start: { blockId: `s0-o${start}` }, end: { blockId: `s0-o${end}` },
        anchor: { section: 0, startOffset: start, endOffset: end,
                  ...anchorContext(text, start, end) },
        createdAt: i, updatedAt: i,
      });
    }
    return annotations;
  })().then(
    (annotations) => { window.__tessikBenchHighlights = { done: true, annotations }; },
    (failure) => { window.__tessikBenchHighlights = { done: true, error: String(failure) }; });
  return true;
})())")
        .arg(count);
}

// Writes the highlights made by highlightsScript() into the reader database through the
// runtime's own repository, while no book is open (the runtime's own client is idle); the open
// book takes them when it is opened again. The outcome lands in a global the C++ side polls.
QString highlightsWriteScript(const QString &bookId)
{
    return QStringLiteral(R"((() => {
  window.__tessikBenchWritten = { done: false };
  (async () => {
    const module = (path) => import(new URL(path, location.href).href);
    const { SqlClient } = await module('src/db/sql-client.js');
    const { AnnotationsRepository } = await module('src/db/annotations-repository.js');
    const { annotations } = window.__tessikBenchHighlights;
    const client = new SqlClient((message) => window.tessikReaderNativeStorage.request(message));
    await new AnnotationsRepository(client).saveAll('%1', annotations);
    return annotations.length;
  })().then(
    (count) => { window.__tessikBenchWritten = { done: true, count }; },
    (failure) => { window.__tessikBenchWritten = { done: true, error: String(failure) }; });
  return true;
})())")
        .arg(bookId);
}

// The page with a large EPUB and a long manual imported; each benchmark drives it where the
// previous one left it.
class ReaderRuntimeBench
{
public:
    ReaderRuntimeBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        manual_ = import("manual.epub", largeEpub(kManySections, kSectionBytes, false));
        book_ = import("long-harbour.epub", largeEpub(kChapters, kChapterBytes, true));
        text_ = import("harbour-text.epub", largeEpub(kTextChapters, kChapterBytes, false));
        plainText_ = import("harbour.txt", largeText(kTextBookBytes, false));
        markdown_ = import("harbour.md", largeText(kTextBookBytes, true));
        oneChapter_ = import("harbour-chapter.epub", largeEpub(1, kTextBookBytes, false));
    }
    ~ReaderRuntimeBench() { e2e::ReaderPageHost::closePage(*bridge_, kWaitMs); }

    // From "open" until its reply (laid out) and until the view shows the page (drawn).
    void open(benchmark::State &state) { openBook(state, book_); }
    void openManual(benchmark::State &state) { openBook(state, manual_); }
    const QJsonObject &largeBook() const { return book_; }
    const QJsonObject &plainTextBook() const { return plainText_; }
    const QJsonObject &markdownBook() const { return markdown_; }
    void openPlainText(benchmark::State &state) { openBook(state, plainText_); }
    void openMarkdown(benchmark::State &state) { openBook(state, markdown_); }
    void openOneChapter(benchmark::State &state) { openBook(state, oneChapter_); }

    void openBook(benchmark::State &state, const QJsonObject &book)
    {
        state.counters["book_MB"] = book["bytes"].toDouble() / 1e6;
        state.counters["probe_ms"] = probeMs();
        Samples laidOut;
        Samples drawn;
        for (auto _ : state) {
            closeBook();
            QElapsedTimer timer;
            timer.start();
            awaitTask(bridge_->open(book), kWaitMs);
            isOpen_ = true;
            laidOut.add(millisecondsOf(timer));
            if (!waitUntil([&] { return inkOf(shot()) > kPageInk; }, kDrawMs)) {
                state.SkipWithError("the first page was never drawn");
                return;
            }
            drawn.add(millisecondsOf(timer));
            state.SetIterationTime(drawn.last() / 1e3);
        }
        laidOut.report(state, "reply");
        drawn.report(state, "drawn");
    }

    // "navigation.page" to the next page until the view shows a page other than the last one.
    // Between turns the page is left alone for a moment, as a reader would, so the runtime may
    // lay out the next chapter ahead as it does in use.
    void turnPage(benchmark::State &state)
    {
        if (!isOpen_) {
            awaitTask(bridge_->open(book_), kWaitMs);
            isOpen_ = true;
        }
        QString chapter = chapterId();
        Samples turns;
        Samples intoChapter;
        for (auto _ : state) {
            waitUntil([] { return false; }, 150);
            const QImage shown = shot();
            QElapsedTimer timer;
            timer.start();
            command("navigation.page", {{"direction", "next"}});
            const auto turned = [&] {
                const QImage next = shot();
                return next != shown && inkOf(next) > kSomeInk;
            };
            if (!waitUntil(turned, kDrawMs)) {
                state.SkipWithError("the next page was never drawn");
                return;
            }
            turns.add(millisecondsOf(timer));
            state.SetIterationTime(turns.last() / 1e3);
            const QString now = chapterId();
            if (now != chapter)
                intoChapter.add(turns.last());
            chapter = now;
        }
        turns.report(state, "turn");
        intoChapter.report(state, "into_chapter");
    }

    // A font size change of `book` until the page is drawn again in the new size (sizes
    // alternate).
    void changeFontSize(benchmark::State &state, const QJsonObject &book)
    {
        reopen(book);
        Samples changes;
        int round = 0;
        for (auto _ : state) {
            waitUntil([] { return false; }, 150);
            if (!changeFontUntilDrawn(state, ++round % 2 ? 24 : 18, changes))
                return;
        }
        changes.report(state, "font_size");
    }

    // One font size change until the page is drawn again; false where it never was.
    bool changeFontUntilDrawn(benchmark::State &state, int size, Samples &changes)
    {
        const QImage shown = shot();
        QElapsedTimer timer;
        timer.start();
        command("preferences.set", {{"preferences", QJsonObject{{"fontSize", size}}}});
        const auto drawn = [&] {
            const QImage next = shot();
            return next != shown && inkOf(next) > kSomeInk;
        };
        if (!waitUntil(drawn, kDrawMs)) {
            state.SkipWithError("the page was never drawn in the new size");
            return false;
        }
        changes.add(millisecondsOf(timer));
        state.SetIterationTime(changes.last() / 1e3);
        return true;
    }

    // "search.query" of a phrase through every section of the text-heavy book. Cold: the book is
    // opened afresh before each query, so every section is read from storage; cached: the same
    // open book is searched again.
    void search(benchmark::State &state, bool cold)
    {
        state.counters["book_MB"] = text_["bytes"].toDouble() / 1e6;
        // The book's XHTML, before the archive compresses it.
        state.counters["text_MB"] = double(kTextChapters) * kChapterBytes / 1e6;
        if (!cold)
            reopen(text_);
        Samples queries;
        int round = 0;
        for (auto _ : state) {
            if (cold)
                reopen(text_);
            QElapsedTimer timer;
            timer.start();
            const QString query = ++round % 2 ? "silver nets" : "the old captain";
            const QJsonObject found = command("search.query", {{"query", query}}).toObject();
            queries.add(millisecondsOf(timer));
            state.SetIterationTime(queries.last() / 1e3);
            if (found["results"].toArray().isEmpty()) {
                state.SkipWithError("the search found nothing");
                return;
            }
            state.counters["matches"] = found["total"].toInt();
        }
        queries.report(state, cold ? "cold" : "cached");
    }

    // A page turn asked right after a search of the chapter of megabytes, until the turn's reply:
    // how long the search holds the page at a stretch, its text read afresh (cold) or kept. The
    // book is first left until the whole chapter is laid out and every page of it is counted, so
    // that only the search is measured.
    void turnDuringSearch(benchmark::State &state, bool cold)
    {
        const auto settled = [&] {
            reopen(oneChapter_);
            awaitWholeChapter();
        };
        settled();
        Samples turns;
        Samples searches;
        for (auto _ : state) {
            if (cold)
                settled();
            QElapsedTimer timer;
            timer.start();
            QCoro::Task<QJsonValue> searching =
                bridge_->command("search.query", {{"query", "the harbour"}});
            QElapsedTimer turn;
            turn.start();
            command("navigation.page", {{"direction", "next"}});
            turns.add(millisecondsOf(turn));
            state.SetIterationTime(turns.last() / 1e3);
            const QJsonObject found = awaitTask(std::move(searching), kWaitMs).toObject();
            searches.add(millisecondsOf(timer));
            if (found["results"].toArray().isEmpty()) {
                state.SkipWithError("the search found nothing");
                return;
            }
            state.counters["matches"] = found["total"].toInt();
        }
        turns.report(state, "turn");
        searches.report(state, "search");
    }

    static QJsonValue placeOf(const QJsonObject &state)
    {
        return state["position"].toObject()["lastBlockId"];
    }

    // Until the shown chapter is laid out whole and every page of it is counted.
    void awaitWholeChapter()
    {
        const auto counted = [&] {
            return evaluate("document.querySelector('[data-pages]')?.dataset.pages === "
                            "'final' && !document.querySelector('[data-reader-part]')")
                .toBool();
        };
        if (!waitUntil(counted, kWaitMs))
            throw std::runtime_error("the chapter's pages were never all counted");
    }

    // A font size change at a place far into the chapter of megabytes, laid out whole and counted
    // before each change, until the page is drawn in the new size; the place must stay.
    void changeFontSizeInChapter(benchmark::State &state)
    {
        reopen(oneChapter_);
        awaitWholeChapter();
        command("navigation.chapter", {{"targetId", "s0-o3000000"}});
        Samples changes;
        int round = 0;
        for (auto _ : state) {
            awaitWholeChapter();
            const QJsonValue before = placeOf(awaitTask(bridge_->state(), kWaitMs));
            if (!changeFontUntilDrawn(state, ++round % 2 ? 24 : 18, changes))
                return;
            if (placeOf(awaitTask(bridge_->state(), kWaitMs)) != before) {
                state.SkipWithError("the place moved with the font size");
                return;
            }
        }
        changes.report(state, "font_size_in_chapter");
    }

    // A font size change of the first chapter with 500 highlights drawn over it, until the reply
    // (the highlights are drawn again inside the new layout, before it); and the drawing of the
    // highlights alone, as the page measured it.
    void fontSizeWithHighlights(benchmark::State &state)
    {
        reopen(book_);
        command("navigation.chapter", {{"targetId", "toc-0"}});
        evaluate(highlightsScript(kHighlights));
        pollDone("__tessikBenchHighlights");
        awaitTask(bridge_->close(), kWaitMs);
        isOpen_ = false;
        evaluate(highlightsWriteScript(book_["id"].toString()));
        const QJsonObject outcome = pollDone("__tessikBenchWritten");
        if (outcome["count"].toInt() != kHighlights)
            throw std::runtime_error("the highlights were not written: " +
                                     QJsonDocument(outcome).toJson().toStdString());
        reopen(book_);
        command("navigation.chapter", {{"targetId", "toc-0"}});
        const QString boxes = "[...document.querySelectorAll('iframe.reader-frame')]"
                              ".find((f) => f.style.visibility !== 'hidden').contentDocument"
                              ".querySelectorAll('.tessik-highlight').length";
        if (!waitUntil([&] { return evaluate(boxes).toInt() >= kHighlights; }, kDrawMs))
            throw std::runtime_error("the highlights were not drawn");
        const QString drawMs = "Number([...document.querySelectorAll('iframe.reader-frame')]"
                               ".find((f) => f.style.visibility !== 'hidden')"
                               ".dataset.readerHighlightsMs)";
        Samples changes;
        Samples draws;
        int round = 0;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const int size = ++round % 2 ? 24 : 18;
            command("preferences.set", {{"preferences", QJsonObject{{"fontSize", size}}}});
            changes.add(millisecondsOf(timer));
            state.SetIterationTime(changes.last() / 1e3);
            draws.add(evaluate(drawMs).toDouble());
            state.counters["boxes"] = evaluate(boxes).toInt();
        }
        changes.report(state, "font_size_500_highlights");
        draws.report(state, "highlights_draw");
    }

    // The memory of the whole process tree through 1,000 page turns of a book of 400 chapters
    // with a photograph of 2400 × 1800 each: after opening, after the first 50 turns, at its
    // highest (looked at every 50 turns) and after the last; the machine's load at the start.
    void pictureTurns(benchmark::State &state)
    {
        if (pictures_.isEmpty())
            pictures_ = import("harbour-photographs.epub", pictureEpub(kPhotoSections));
        state.counters["book_MB"] = pictures_["bytes"].toDouble() / 1e6;
        state.counters["load"] = loadAverage();
        for (auto _ : state) {
            closeBook();
            awaitTask(bridge_->open(pictures_), kWaitMs);
            isOpen_ = true;
            if (!waitUntil([&] { return inkOf(shot()) > kPageInk; }, kDrawMs)) {
                state.SkipWithError("the first page was never drawn");
                return;
            }
            const double opened = treeMemoryMb(QCoreApplication::applicationPid());
            double highest = opened;
            double early = opened;
            QElapsedTimer timer;
            timer.start();
            for (int turn = 1; turn <= kPictureTurns; ++turn) {
                command("navigation.page", {{"direction", "next"}});
                if (turn % kMemorySampleTurns != 0)
                    continue;
                const double now = treeMemoryMb(QCoreApplication::applicationPid());
                highest = std::max(highest, now);
                if (turn == kMemorySampleTurns)
                    early = now;
            }
            state.SetIterationTime(millisecondsOf(timer) / 1e3);
            const double last = treeMemoryMb(QCoreApplication::applicationPid());
            state.counters["opened_MB"] = opened;
            state.counters["after_50_MB"] = early;
            state.counters["highest_MB"] = std::max(highest, last);
            state.counters["after_1000_MB"] = last;
            state.counters["growth_MB"] = last - opened;
            state.counters["page"] = awaitTask(bridge_->state(), kWaitMs).value("page").toInt();
        }
    }

    // The previews of the eight built-in typefaces, asked for all at once as the typeface list
    // asks for them; the first round loads the faces (cold), the later ones draw with them in.
    void typefacePreviews(benchmark::State &state)
    {
        Samples rounds;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            std::vector<QCoro::Task<QJsonValue>> previews;
            for (const char *id : {"vollkorn", "lora", "sans", "roboto", "helvetica", "literata",
                                   "merriweather", "goudy"}) {
                previews.push_back(
                    bridge_->command("app.font.preview", {{"fontFamily", id},
                                                          {"size", 16},
                                                          {"width", 400},
                                                          {"pixelRatio", 1},
                                                          {"color", qint64(0xFF1B2A40)}}));
            }
            for (QCoro::Task<QJsonValue> &preview : previews)
                awaitTask(preview, kWaitMs);
            rounds.add(millisecondsOf(timer));
            state.SetIterationTime(rounds.last() / 1e3);
        }
        rounds.report(state, "eight_previews");
    }

    // One page of 60 of the library in the given order, at offsets from the first page to the
    // last; `query` searches titles and authors.
    void library(benchmark::State &state, const QString &sort, const QString &query)
    {
        seedLibrary(state);
        int round = 0;
        Samples pages;
        for (auto _ : state) {
            const int offset = (round++ * 60 * 37) % kLibrarySize;
            QElapsedTimer timer;
            timer.start();
            const QJsonObject page = libraryPage(sort, query.isEmpty() ? offset : 0, query);
            pages.add(millisecondsOf(timer));
            state.SetIterationTime(pages.last() / 1e3);
            if (page["libraryTotal"].toInt() != kLibrarySize || page["items"].toArray().isEmpty()) {
                state.SkipWithError("the library page is not one of 10,000 books");
                return;
            }
            state.counters["matches"] = page["total"].toInt();
        }
        pages.report(state, "page");
    }

private:
    // Writes the book into the user's folder and imports it; its library record, with its size
    // in bytes added.
    QJsonObject import(const QString &name, const std::string &bytes)
    {
        const QString folder = host_.home.path() + "/Books";
        QDir().mkpath(folder);
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()))
            throw std::runtime_error("the book could not be written");
        file.close();
        host_.panels.choices.push_back(file.fileName());
        const QJsonObject imported = command("import.pick").toObject();
        if (imported["status"] != "imported")
            throw std::runtime_error("the book was not imported");
        for (const QJsonValue &item : libraryPage("most-recent", 0)["items"].toArray()) {
            if (item["id"] == imported["bookId"]) {
                QJsonObject record = item.toObject();
                record["bytes"] = static_cast<double>(bytes.size());
                return record;
            }
        }
        throw std::runtime_error("the imported book is not listed");
    }

    QJsonValue command(const QString &type, const QJsonObject &args = {})
    {
        return awaitTask(bridge_->command(type, args), kWaitMs);
    }

    QJsonObject libraryPage(const QString &sort, int offset, const QString &query = {})
    {
        return command("app.library", {{"offset", offset},
                                       {"query", query},
                                       {"sort", sort},
                                       {"readingStatus", "all"},
                                       {"withAudio", false}})
            .toObject();
    }

    QImage shot() const { return bridge_->transport().view()->grab().toImage(); }

    QJsonValue evaluate(const QString &expression)
    {
        return awaitTask(bridge_->transport().evaluate(expression), kWaitMs);
    }

    // The outcome a script left in a global, once it says it is done.
    QJsonObject pollDone(const QString &global)
    {
        QJsonObject outcome;
        waitUntil(
            [&] {
                outcome = QJsonDocument::fromJson(evaluate("JSON.stringify({ done: window." +
                                                           global + ".done, count: window." +
                                                           global + ".count, error: window." +
                                                           global + ".error })")
                                                      .toString()
                                                      .toUtf8())
                              .object();
                return outcome["done"].toBool();
            },
            kWaitMs);
        return outcome;
    }

    // Opens `book` afresh (closing whatever is open).
    void reopen(const QJsonObject &book)
    {
        if (isOpen_) {
            awaitTask(bridge_->close(), kWaitMs);
            isOpen_ = false;
        }
        awaitTask(bridge_->open(book), kWaitMs);
        isOpen_ = true;
    }

    // What one look at the view costs: the resolution of the "drawn" times.
    double probeMs() const
    {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(inkOf(shot()));
        return millisecondsOf(timer);
    }

    QString chapterId()
    {
        return awaitTask(bridge_->state(), kWaitMs).value("chapterId").toString();
    }

    // Closes the book and waits until the view no longer shows it.
    void closeBook()
    {
        if (!isOpen_)
            return;
        awaitTask(bridge_->close(), kWaitMs);
        isOpen_ = false;
        if (!waitUntil([&] { return inkOf(shot()) < kBlankInk; }, kDrawMs))
            throw std::runtime_error("the closed book stayed on the view");
    }

    void seedLibrary(benchmark::State &state)
    {
        if (seeded_)
            return;
        const auto evaluate = [&](const QString &expression) {
            return awaitTask(bridge_->transport().evaluate(expression), kWaitMs);
        };
        QElapsedTimer timer;
        timer.start();
        evaluate(seedScript(kLibrarySize));
        QJsonObject outcome;
        waitUntil(
            [&] {
                outcome =
                    QJsonDocument::fromJson(
                        evaluate("JSON.stringify(window.__tessikBenchSeed)").toString().toUtf8())
                        .object();
                return outcome["done"].toBool();
            },
            5 * kWaitMs);
        if (outcome["books"].toInt() != kLibrarySize) {
            throw std::runtime_error("the library was not seeded: " +
                                     QJsonDocument(outcome).toJson().toStdString());
        }
        seeded_ = true;
        state.counters["seed_s"] = millisecondsOf(timer) / 1e3;
        // The seeding leaves the page with garbage whose collection would otherwise land in the
        // middle of the measured pages; a real library of that size never pays for it.
        if (!evaluate("typeof gc === 'function' ? (gc(), true) : false").toBool())
            throw std::runtime_error("the page cannot collect its garbage (--expose-gc)");
    }

    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
    QJsonObject book_;
    QJsonObject manual_;
    QJsonObject text_;
    QJsonObject plainText_;
    QJsonObject markdown_;
    QJsonObject oneChapter_;
    QJsonObject pictures_;
    bool isOpen_ = false;
    bool seeded_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    bench::useOffscreenWebView();
    // Lets the library benchmark clear the garbage of its seeding before it measures.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --js-flags=--expose-gc");
    return bench::runWebViewBenchmarks<ReaderRuntimeBench>(
        argc, argv, "reader_runtime_bench", 5,
        [](ReaderRuntimeBench &bench, const bench::ManualTimeBenchmarks &add) {
            add("OpenToFirstPage/epub_500_sections", 5,
                [&](benchmark::State &s) { bench.openManual(s); });
            add("OpenToFirstPage/epub_10MB", 5, [&](benchmark::State &s) { bench.open(s); });
            add("PageTurn/next", 120, [&](benchmark::State &s) { bench.turnPage(s); });
            add("OpenToFirstPage/txt_8MB", 5, [&](benchmark::State &s) { bench.openPlainText(s); });
            add("OpenToFirstPage/markdown_8MB", 5,
                [&](benchmark::State &s) { bench.openMarkdown(s); });
            add("OpenToFirstPage/epub_one_8MB_chapter", 5,
                [&](benchmark::State &s) { bench.openOneChapter(s); });
            add("FontSizeChange/txt_8MB", 20,
                [&](benchmark::State &s) { bench.changeFontSize(s, bench.plainTextBook()); });
            add("FontSizeChange/markdown_8MB", 20,
                [&](benchmark::State &s) { bench.changeFontSize(s, bench.markdownBook()); });
            add("FontSizeChange/epub_one_8MB_chapter", 5,
                [&](benchmark::State &s) { bench.changeFontSizeInChapter(s); });
            add("FontSizeChange/epub_10MB", 20,
                [&](benchmark::State &s) { bench.changeFontSize(s, bench.largeBook()); });
            add("SearchQuery/epub_10MB_text/cold", 5,
                [&](benchmark::State &s) { bench.search(s, true); });
            add("SearchQuery/epub_10MB_text/cached", 20,
                [&](benchmark::State &s) { bench.search(s, false); });
            add("PageTurnDuringSearch/epub_one_8MB_chapter/cold", 3,
                [&](benchmark::State &s) { bench.turnDuringSearch(s, true); });
            add("PageTurnDuringSearch/epub_one_8MB_chapter/cached", 5,
                [&](benchmark::State &s) { bench.turnDuringSearch(s, false); });
            add("FontSizeChange/500_highlights", 20,
                [&](benchmark::State &s) { bench.fontSizeWithHighlights(s); });
            add("PictureBookMemory/1000_turns", 1,
                [&](benchmark::State &s) { bench.pictureTurns(s); });
            add("TypefacePreviews/eight", 10,
                [&](benchmark::State &s) { bench.typefacePreviews(s); });
            for (const char *sort :
                 {"most-recent", "title-asc", "title-desc", "author-asc", "author-desc"}) {
                add(std::string("AppLibrary/60_of_10000/") + sort, 20,
                    [&, sort](benchmark::State &s) { bench.library(s, sort, {}); });
            }
            add("AppLibrary/60_of_10000/search", 20,
                [&](benchmark::State &s) { bench.library(s, "title-asc", "harbour"); });
        });
}
