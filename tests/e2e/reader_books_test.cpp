// Books through the real reader page: imported with the native import (the test answers the
// open panel), listed in the library, opened, read page by page and reopened where they were
// left, in every format the reader takes; broken files fail with a clear reply and change
// nothing.
#include "asset_bundle.h"
#include "await_task.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "event_loop.h"
#include "library/library_grid.h"
#include "library/library_list.h"
#include "library/library_page.h"
#include "reader_account_storage.h"
#include "reader_page_fixture.h"
#include "sample_books.h"
#include "ui/application_assets.h"
#include "ui/opening_ring.h"
#include "zip_writer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// Writes a book file into the user's "Books" folder below `home`; its path.
QString writeBook(const QString &home, const QString &name, const std::string &bytes)
{
    const QString path = home + "/Books/" + name;
    QDir().mkpath(home + "/Books");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// The last event of that name the page sent, empty when none.
QJsonObject lastEvent(const QList<QJsonObject> &events, const QString &name)
{
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (it->value("event") == name)
            return *it;
    }
    return {};
}

class ReaderBooksTest : public e2e::ReaderPageFixture
{
protected:
    void SetUp() override
    {
        bridge = startPage();
        awaitTask(bridge->ready(), e2e::kPageMs);
    }
    void TearDown() override { awaitTask(bridge->dispose()); }

    QString write(const QString &name, const std::string &bytes) const
    {
        return writeBook(home.path(), name, bytes);
    }

    QJsonObject command(const QString &type, const QJsonObject &args = {})
    {
        const QJsonValue result = awaitTask(bridge->command(type, args), e2e::kPageMs);
        EXPECT_EQ(contract.replyFaults(type, result).join("; ").toStdString(), "")
            << type.toStdString();
        return result.toObject();
    }
    // Selects the first occurrence of `phrase` in the shown frame, as selectPhrase() does, and
    // waits for the page to report it selected.
    bool selectedInPage(const QString &phrase);
    // "import.pick" with the panel answered by `path`.
    QJsonObject pick(const QString &path)
    {
        panels.choices.push_back(path);
        return command("import.pick");
    }
    // The reply's error of a command that must fail, "(succeeded)" when it did not.
    QString failure(const QString &type)
    {
        try {
            awaitTask(bridge->command(type), e2e::kPageMs);
        } catch (const app::ReaderBridgeException &e) {
            EXPECT_FALSE(e.code().isEmpty());
            return e.message();
        }
        return "(succeeded)";
    }
    QJsonObject library()
    {
        return command("app.library", {{"offset", 0},
                                       {"query", ""},
                                       {"sort", "most-recent"},
                                       {"readingStatus", "all"},
                                       {"withAudio", false}});
    }
    QJsonObject libraryItem(const QString &bookId)
    {
        for (const QJsonValue &item : library().value("items").toArray()) {
            if (item["id"] == bookId)
                return item.toObject();
        }
        ADD_FAILURE() << "the library does not list " << bookId.toStdString();
        return {};
    }
    QJsonObject open(const QJsonObject &item)
    {
        const QJsonObject state = awaitTask(bridge->open(item), e2e::kPageMs);
        EXPECT_EQ(contract.replyFaults("open", state).join("; ").toStdString(), "");
        return state;
    }
    QJsonObject state() { return awaitTask(bridge->state(), e2e::kPageMs); }
    QString drawnPdfPage();
    QJsonValue evaluate(const QString &expression)
    {
        return awaitTask(bridge->transport().evaluate(expression), e2e::kPageMs);
    }
    // The text the book's frames show, all of them joined.
    QString shownText()
    {
        return evaluate("[...document.querySelectorAll('iframe')].map((f) => { try { return "
                        "f.contentDocument.body.innerText; } catch (e) { return ''; } })"
                        ".join('\\n')")
            .toString();
    }
    // Imports `path` and opens it; the state of the open book.
    QJsonObject importAndOpen(const QString &path)
    {
        const QJsonObject reply = pick(path);
        EXPECT_EQ(reply["status"], "imported") << path.toStdString();
        return open(libraryItem(reply["bookId"].toString()));
    }

    // Imports and opens a book of one chapter, "Tides", of the markup `body`.
    QJsonObject openChapter(const std::string &body)
    {
        return importAndOpen(
            write("tides.epub", e2e::epubOf("Tides", "Ada Marlow",
                                            {{"tides.xhtml", "tides.xhtml", "Tides", body}})));
    }

    // Waits until the shown chapter is laid out whole (no part of it held back) and its pages
    // are counted.
    bool chapterLaidOutWholeAndCounted()
    {
        return waitUntil(
            [&] {
                return evaluate("document.querySelector('[data-pages]')?.dataset.pages === "
                                "'final' && !document.querySelector('[data-reader-part]')")
                    .toBool();
            },
            e2e::kPageMs);
    }

    std::unique_ptr<app::ReaderBridge> bridge;
};

// Numbered notes of the tides, one paragraph each, about 1.5 MB of markup.
std::string tideNotes()
{
    std::string body;
    for (int n = 1; body.size() < 1'500'000; ++n) {
        body += "<p>Tide note " + std::to_string(n) +
                ": the boats came home at noon and the nets were mended on the quay.</p>\n";
    }
    return body;
}

// Pixels dark enough to be text.
int inkOf(const QImage &image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    }
    return ink;
}

int pageOf(const QJsonObject &state)
{
    return state.value("page").toInt(-1);
}

// The page counted from the start of the shown chapter, by the contents' page of the chapter.
int pageInChapter(const QJsonObject &state)
{
    for (const QJsonValue &entry : state["book"].toObject()["tableOfContents"].toArray()) {
        if (entry.toObject()["id"] == state["chapterId"])
            return pageOf(state) - entry.toObject()["page"].toInt();
    }
    ADD_FAILURE() << "the shown chapter is not in the contents";
    return -1;
}

TEST_F(ReaderBooksTest, AnEpubIsImportedReadPageByPageAndReopenedWhereItWasLeft)
{
    const QJsonObject imported = pick(write("keeper.epub", e2e::journeyEpub()));
    ASSERT_EQ(imported["status"], "imported");
    const QString bookId = imported["bookId"].toString();
    EXPECT_TRUE(panels.filters.join(' ').contains("*.epub"))
        << panels.filters.join(' ').toStdString();
    const QJsonObject listed = library();
    EXPECT_EQ(listed["total"], 1);
    const QJsonObject item = libraryItem(bookId);
    EXPECT_EQ(item["title"], "The Keeper of the Light");
    EXPECT_EQ(item["author"], "Ada Marlow");

    QJsonObject opened = open(item);
    const QJsonObject book = opened["book"].toObject();
    EXPECT_EQ(book["id"], bookId);
    EXPECT_EQ(book["format"], "epub");
    QStringList titles;
    for (const QJsonValue &entry : book["tableOfContents"].toArray())
        titles << entry["title"].toString();
    EXPECT_EQ(titles, QStringList({"The Stair", "The Storm", "The Morning"}));
    EXPECT_GE(book["pageCount"].toInt(), 3);
    const int first = pageOf(opened);
    EXPECT_TRUE(shownText().contains("The stair paragraph 1:"));

    const QString shots = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
    QDir().mkpath(shots);
    // The view paints a little after the text is laid out: wait for ink on the page.
    QImage page;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = bridge->transport().view()->grab().toImage();
            return inkOf(page) > 2000;
        },
        e2e::kPageMs))
        << "dark pixels on the page: " << inkOf(page);
    EXPECT_TRUE(page.save(shots + "/reader-page.png"));

    command("navigation.page", {{"direction", "next"}});
    const int second = pageOf(state());
    EXPECT_EQ(second, first + 1);
    command("navigation.page", {{"direction", "next"}});
    command("navigation.page", {{"direction", "previous"}});
    EXPECT_EQ(pageOf(state()), second);

    // The chapter with the script and the figure: its text is shown, its script never ran.
    const QString storm = book["tableOfContents"].toArray()[1].toObject()["id"].toString();
    command("navigation.chapter", {{"targetId", storm}});
    const QJsonObject inStorm = state();
    EXPECT_EQ(inStorm["chapterId"], storm);
    EXPECT_TRUE(shownText().contains("The storm paragraph 1:"));
    // The page and every frame it holds: the marker is absent wherever the script could have
    // set it, and no frame may run scripts at all.
    const QString marker = QString::fromLatin1(e2e::kScriptMarker);
    const QJsonObject marks =
        QJsonDocument::fromJson(
            evaluate("JSON.stringify({ page: globalThis." + marker +
                     " ?? null, frames: [...document.querySelectorAll('iframe')].map((f) => {"
                     " let mark = null; try { mark = (f.contentWindow." +
                     marker +
                     " ?? null) || f.contentDocument.documentElement.getAttribute("
                     "'data-script'); } catch (e) {} return { sandbox: f.getAttribute('sandbox'),"
                     " mark }; }) })")
                .toString()
                .toUtf8())
            .object();
    const QString seen = QJsonDocument(marks).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(marks["page"].isNull()) << seen.toStdString();
    ASSERT_FALSE(marks["frames"].toArray().isEmpty()) << seen.toStdString();
    for (const QJsonValue &frame : marks["frames"].toArray()) {
        EXPECT_TRUE(frame["mark"].isNull()) << seen.toStdString();
        EXPECT_TRUE(frame["sandbox"].isString()) << seen.toStdString();
        EXPECT_FALSE(frame["sandbox"].toString().contains("allow-scripts")) << seen.toStdString();
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return evaluate("[...document.querySelectorAll('iframe')].some((f) => { try { return "
                            "[...f.contentDocument.images].some((i) => i.complete && "
                            "i.naturalWidth === 120); } catch (e) { return false; } })")
                .toBool();
        },
        e2e::kPageMs))
        << "the book's figure is drawn";

    command("navigation.page", {{"direction", "next"}});
    const QJsonObject left = state();
    EXPECT_GT(pageInChapter(left), 0);
    awaitTask(bridge->close(), e2e::kPageMs);
    const auto expectWhereLeft = [&](const QJsonObject &reopened) {
        EXPECT_EQ(reopened["chapterId"], left["chapterId"]);
        EXPECT_EQ(reopened["position"]["lastBlockId"], left["position"]["lastBlockId"]);
        // Pages before the chapter are estimated until laid out; the page within it is exact.
        EXPECT_EQ(pageInChapter(reopened), pageInChapter(left));
    };
    expectWhereLeft(open(libraryItem(bookId)));
    awaitTask(bridge->close(), e2e::kPageMs);

    // A new page over the same storage, as after a restart of the program.
    awaitTask(bridge->dispose());
    bridge = startPage();
    awaitTask(bridge->ready(), e2e::kPageMs);
    EXPECT_EQ(library()["total"], 1);
    expectWhereLeft(open(libraryItem(bookId)));
}

// The screens fetch covers from the page's server with its secret; nothing else is fetched.
TEST_F(ReaderBooksTest, CoversReachTheScreensOnlyFromThePagesOwnServer)
{
    const QJsonObject imported = pick(write("keeper.epub", e2e::journeyEpub()));
    ASSERT_EQ(imported["status"], "imported");
    const QUrl cover(libraryItem(imported["bookId"].toString())["coverUrl"].toString());
    ASSERT_EQ(cover.host(), "127.0.0.1") << cover.toString().toStdString();
    app::ReaderTransport &transport = bridge->transport();
    const QImage image = QImage::fromData(awaitTask(transport.fetch(cover), e2e::kPageMs));
    EXPECT_EQ(image.size(), QSize(120, 80));

    const auto refused = [&](QUrl address) {
        try {
            awaitTask(transport.fetch(address), e2e::kPageMs);
            return false;
        } catch (const std::exception &) {
            return true;
        }
    };
    QUrl otherPort = cover;
    otherPort.setPort(cover.port() == 1 ? 2 : 1);
    QUrl otherHost = cover;
    otherHost.setHost("localhost");
    QUrl withUser = cover;
    withUser.setUserName("reader");
    QUrl otherToken = cover;
    otherToken.setPath(cover.path().replace(cover.path().section('/', 2, 2), "wrongtoken"));
    const QString origin = "http://127.0.0.1:" + QString::number(cover.port());
    for (const QUrl &address :
         {otherPort, otherHost, withUser, otherToken, QUrl(origin + "/native-file/x/etc/passwd"),
          QUrl(origin + "/%2e%2e/%2e%2e/etc/passwd"), QUrl(origin + "/missing.png")})
        EXPECT_TRUE(refused(address)) << address.toString().toStdString();
}

// The frame that shows the open section (a section laid out ahead waits hidden).
const QString kShownFrame = QStringLiteral(
    "[...document.querySelectorAll('iframe.reader-frame')]"
    ".find((f) => f.style.visibility !== 'hidden')");

// Selects the first occurrence of a phrase in the shown frame's text, across elements.
QString selectPhrase(const QString &phrase)
{
    return QString("(() => { const doc = %1.contentDocument;"
                   " const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);"
                   " const nodes = []; let text = '';"
                   " for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
                   " nodes.push([n, text.length]); text += n.data; }"
                   " const at = text.indexOf(%2); if (at < 0) return false;"
                   " const point = (offset) => nodes.findLast((n) => n[1] <= offset);"
                   " const [a, from] = point(at); const [b, to] = point(at + %2.length);"
                   " doc.getSelection().setBaseAndExtent(a, at - from, b, at + %2.length - to);"
                   " return true; })()")
        .arg(kShownFrame, QString::fromUtf8(QJsonDocument(QJsonArray{phrase})
                                                .toJson(QJsonDocument::Compact))
                              .mid(1)
                              .chopped(1));
}

bool ReaderBooksTest::selectedInPage(const QString &phrase)
{
    if (!evaluate(selectPhrase(phrase)).toBool())
        return false;
    return waitUntil(
        [&] {
            return lastEvent(events, "selection.changed").value("value")["clipboardText"] ==
                   phrase;
        },
        e2e::kPageMs);
}

// The words at the top of the page the shown frame shows, once every face of the frame is in;
// an empty text until then.
const QString kTopWords = QStringLiteral(
    "(() => { const frame = %1; if (!frame) return '';"
    " const doc = frame.contentDocument; if (doc.fonts.status !== 'loaded') return '';"
    " const stage = document.getElementById('reader-stage').getBoundingClientRect();"
    " const box = frame.getBoundingClientRect();"
    " for (let y = stage.top + 4; y < stage.bottom; y += 4)"
    " for (let x = stage.left + 4; x < stage.left + stage.width / 2; x += 8) {"
    " const at = doc.caretRangeFromPoint(x - box.left, y - box.top);"
    " if (at && at.startContainer.nodeType === 3 && at.startContainer.data.trim())"
    " return at.startContainer.data.slice(at.startOffset, at.startOffset + 40); }"
    " return ''; })()");

// A chapter set largely in bold and italic, whose faces the page loads only as its text asks
// for them: reopened, it shows the very page it was left on once every face is in, in the same
// page and in a new one.
TEST_F(ReaderBooksTest, AChapterInBoldAndItalicReopensOnThePageItWasLeftOn)
{
    std::string body;
    for (int i = 1; i <= 60; ++i) {
        body += "<p><b>Paragraph " + std::to_string(i) +
                " sets its opening words in a heavy face across most of a line,</b> "
                "<i>then leans its next words in italics for as long again as the bold ones,"
                "</i> and ends in the plain face of the book like any other.</p>\n";
    }
    const QJsonObject imported =
        pick(write("faces.epub", e2e::epubOf("Faces", "A Printer",
                                             {{"faces.xhtml", "faces.xhtml", "Faces", body}})));
    ASSERT_EQ(imported["status"], "imported");
    const QString bookId = imported["bookId"].toString();
    // The words at the top of the page shown, once every face of its frame is in.
    const auto topWords = [&] {
        QString words;
        waitUntil(
            [&] {
                words = evaluate(kTopWords.arg(kShownFrame)).toString();
                return !words.isEmpty();
            },
            e2e::kPageMs);
        return words;
    };
    open(libraryItem(bookId));
    for (int step = 0; step < 6; ++step)
        command("navigation.page", {{"direction", "next"}});
    const QJsonObject left = state();
    const QString words = topWords();
    ASSERT_FALSE(words.isEmpty()) << "no text found at the top of the page";
    awaitTask(bridge->close(), e2e::kPageMs);
    for (const bool newPage : {false, true}) {
        if (newPage) {
            awaitTask(bridge->dispose());
            bridge = startPage();
            awaitTask(bridge->ready(), e2e::kPageMs);
        }
        const QJsonObject reopened = open(libraryItem(bookId));
        EXPECT_EQ(reopened["position"]["lastBlockId"], left["position"]["lastBlockId"]) << newPage;
        EXPECT_EQ(pageInChapter(reopened), pageInChapter(left)) << newPage;
        EXPECT_EQ(topWords(), words) << newPage;
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// The text drawn under the highlight boxes in the view of the shown frame (the boxes of other
// pages left out), white space left out: each box read from the caret at its left edge to the
// caret at its right edge, line by line.
const char *const kTextUnderHighlights =
    "(() => { const frame = %1; const doc = frame.contentDocument;"
    " const inView = (r) => r.right > 0 && r.left < frame.clientWidth &&"
    " r.bottom > 0 && r.top < frame.clientHeight;"
    " return [...doc.querySelectorAll('.tessik-highlight')]"
    ".map((box) => box.getBoundingClientRect()).filter(inView)"
    ".sort((a, b) => a.top - b.top || a.left - b.left).map((r) => {"
    " const y = r.top + r.height / 2;"
    " const from = doc.caretRangeFromPoint(r.left + 1, y);"
    " const to = doc.caretRangeFromPoint(r.right - 1, y);"
    " if (!from || !to) return '?'; const range = doc.createRange();"
    " range.setStart(from.startContainer, from.startOffset);"
    " range.setEnd(to.startContainer, to.startOffset); return range.toString(); })"
    ".join('').replace(/\\s+/g, ''); })()";

// Texts of every width of UTF-8: the backup's file crosses from the page to the host as bytes,
// and a wrong encoding on the way changes them.
constexpr const char *kEditedTitle = "Edited Title — Été 灯台 📖";
constexpr const char *kNewAuthor = "Néw Author";
constexpr const char *kBackupNote = "Kept in the backup: «فنار».";

// A book's details, dates and cover, and a backup, through the real database service, page
// server and file panels: every statement the runtime sends is one the service allows.
TEST_F(ReaderBooksTest, EditedDetailsCoverAndBackupGoThroughTheRealServices)
{
    const QString bookId = pick(write("keeper.epub", e2e::journeyEpub()))["bookId"].toString();
    ASSERT_FALSE(bookId.isEmpty());
    QImage picture(30, 45, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    command("app.book.opened", {{"bookId", bookId}});
    const QString coverUrl = "data:image/png;base64," + QString::fromLatin1(png.toBase64());
    const QJsonObject edit{{"bookId", bookId},
                           {"title", kEditedTitle},
                           {"author", kNewAuthor},
                           {"dateStarted", "2001-02-03"},
                           {"dateCompleted", QJsonValue()},
                           {"cover", coverUrl}};
    command("app.book.edit", edit);
    const QJsonObject item = libraryItem(bookId);
    EXPECT_EQ(item["title"], kEditedTitle);
    EXPECT_EQ(item["author"], kNewAuthor);
    EXPECT_EQ(item["dateStarted"], "2001-02-03");
    const QUrl cover(item["coverUrl"].toString());
    EXPECT_TRUE(cover.path().endsWith(".png")) << cover.toString().toStdString();
    const QImage shown =
        QImage::fromData(awaitTask(bridge->transport().fetch(cover), e2e::kPageMs));
    EXPECT_EQ(shown.size(), QSize(30, 45));

    // A highlight with a note, made in the page, goes with the backup too.
    open(libraryItem(bookId));
    ASSERT_TRUE(selectedInPage("The Stair"));
    command("selection.highlight", {{"category", "Blues"}, {"note", kBackupNote}});
    awaitTask(bridge->close(), e2e::kPageMs);

    const QString backup = home.path() + "/backup.json";
    panels.saveChoices.push_back(backup);
    EXPECT_EQ(command("app.backup.export")["message"],
              "Saved 1 book with 0 bookmarks and 1 highlight.");
    ASSERT_TRUE(QFile::exists(backup));
    command("app.book.remove", {{"bookId", bookId}, {"deleteReadingData", true}});
    panels.choices.push_back(backup);
    EXPECT_EQ(command("app.backup.import")["message"],
              "Restored 0 books; 1 more comes back when their files are imported.");
    const QJsonObject again = pick(write("keeper-again.epub", e2e::journeyEpub()));
    const QJsonObject back = libraryItem(again["bookId"].toString());
    EXPECT_EQ(back["title"], kEditedTitle);
    EXPECT_EQ(back["author"], kNewAuthor);
    EXPECT_EQ(back["dateStarted"], "2001-02-03");
    open(back);
    const QJsonArray highlights =
        command("annotations.list", {{"offset", 0}, {"limit", 100}})["annotations"].toArray();
    ASSERT_EQ(highlights.size(), 1);
    EXPECT_EQ(highlights[0]["category"], "Blues");
    EXPECT_EQ(highlights[0]["note"], kBackupNote);
    const QString under = QString(kTextUnderHighlights).arg(kShownFrame);
    EXPECT_TRUE(waitUntil([&] { return evaluate(under).toString() == "TheStair"; }, e2e::kPageMs))
        << evaluate(under).toString().toStdString();
}

TEST_F(ReaderBooksTest, DebiansPackagingGuideImportsAndOpens)
{
    const QString guide =
        QStringLiteral("/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub");
    if (!QFile::exists(guide))
        GTEST_SKIP() << "ubuntu-packaging-guide-epub is not installed";
    const QJsonObject opened = importAndOpen(guide);
    const QJsonObject book = opened["book"].toObject();
    EXPECT_EQ(book["format"], "epub");
    EXPECT_GE(book["tableOfContents"].toArray().size(), 3);
    EXPECT_GE(book["pageCount"].toInt(), 10);
    EXPECT_FALSE(shownText().trimmed().isEmpty());
    const int first = pageOf(opened);
    command("navigation.page", {{"direction", "next"}});
    EXPECT_EQ(pageOf(state()), first + 1);
    command("navigation.page", {{"direction", "previous"}});
    EXPECT_EQ(pageOf(state()), first);
}

TEST_F(ReaderBooksTest, PdfHtmlMarkdownAndTextBooksImportAndOpen)
{
    const struct
    {
        const char *file;
        std::string bytes;
        const char *format;
        const char *shown; // text the page must show; PDF pages are drawn on a canvas
    } books[] = {
        {"lamp.pdf", e2e::pdfDocument({"The lamp was lit at dusk"}), "pdf", nullptr},
        {"harbour.html",
         "<!DOCTYPE html><html><head><title>Harbour</title></head><body><h1>Harbour</h1>"
         "<p>Boats came home at noon.</p><script>window.parent.__tessikChapterScriptRan = true;"
         "</script></body></html>",
         "html", "Boats came home at noon."},
        {"notes.md", "# Notes\n\nThe **tide** turned at four.\n\n- rope\n- lantern\n", "markdown",
         "The tide turned at four."},
        {"log.txt", "Ship log\n\nWind from the west, a calm sea by evening.\n", "txt",
         "Wind from the west, a calm sea by evening."},
    };
    int imported = 0;
    for (const auto &b : books) {
        SCOPED_TRACE(b.file);
        const QJsonObject opened = importAndOpen(write(b.file, b.bytes));
        ++imported;
        const QJsonObject book = opened["book"].toObject();
        EXPECT_EQ(book["format"], b.format);
        EXPECT_GE(book["pageCount"].toInt(), 1);
        if (b.shown != nullptr)
            EXPECT_TRUE(shownText().contains(b.shown)) << qPrintable(shownText());
        else {
            EXPECT_TRUE(evaluate("document.querySelectorAll('canvas').length > 0").toBool());
            // No host toolbar over a PDF: the page's own bar leads back and says where it is.
            EXPECT_EQ(evaluate("[...document.querySelectorAll('.reader-pdf-bar button')]"
                               ".map((b) => b.title).join(',') + ' / ' + document"
                               ".querySelector('.reader-pdf-where').textContent")
                          .toString(),
                      "Back to library,Contents,Highlights,Search / Page 1 of 1");
            // Its Highlights and Search open the host's panels.
            evaluate("[...document.querySelectorAll('.reader-pdf-bar button')]"
                     ".slice(2).map((b) => b.click()).length");
            ASSERT_TRUE(waitUntil(
                [&] {
                    return lastEvent(events, "reader.drawer.requested")["value"] ==
                               "highlights" &&
                           lastEvent(events, "search.requested")["value"] == true;
                },
                e2e::kPageMs));
        }
        EXPECT_EQ(evaluate("typeof globalThis.__tessikChapterScriptRan"), "undefined");
        awaitTask(bridge->close(), e2e::kPageMs);
        EXPECT_EQ(library()["total"], imported);
    }
}

// A large plain-text or Markdown book is read a section at a time. Each section, drawn on its
// own in the real page, holds the very text runs of its stretch of the whole book, so that places
// counted over the whole text are the same places counted on over the sections.
TEST_F(ReaderBooksTest, ADividedTextBooksSectionsHoldTheRunsOfTheWholeText)
{
    std::string plain;
    std::string markdown = "Intro with a [reference link][harbour] and <b>inline</b> markup.\n\n";
    for (int n = 1; plain.size() < 150'000; ++n) {
        const std::string line = "Note " + std::to_string(n) + ": the tide turned &amp; the boats"
                                 " came home.\r\nA second line of the same paragraph.";
        plain += (n % 7 == 0 ? "   " : "") + line + (n % 5 == 0 ? "\r\n  \r\n\r\n" : "\r\n\r\n");
        if (n % 90 == 1)
            markdown += "## Part " + std::to_string(n) + "\n\n";
        if (n % 45 == 2)
            markdown += "```\ncode line\n\n\nmore code after blank lines\n```\n\n";
        if (n % 60 == 3)
            markdown += "1. first item\n\n   its second paragraph\n\n2. second item\n\n";
        if (n % 70 == 4)
            markdown += "<pre>\nraw block\n\n\nstill raw\n</pre>\n\n";
        if (n % 80 == 5)
            markdown += "    indented code\n\n    more indented code\n\n";
        markdown += "Paragraph " + std::to_string(n) + " with *emphasis* and `code`.\n" +
                    "It goes on to a [link][harbour].\n\n";
    }
    markdown += "[harbour]: https://example.com/harbour\n";
    const QJsonObject books{{"txt", QString::fromStdString(plain)},
                            {"markdown", QString::fromStdString(markdown)}};
    evaluate("window.__tessikSplitBooks = " +
             QString::fromUtf8(QJsonDocument(books).toJson(QJsonDocument::Compact)) + "; true");
    evaluate(R"((() => {
  window.__tessikSplit = { done: false };
  (async () => {
    const module = (path) => import(new URL(path, location.href).href);
    const { sectionTextBody } = await module('src/view/section-document.js');
    const { textRunsOf, runsText } = await module('src/view/text-runs.js');
    const { textSections, linkDefinitions } = await module('src/reader/formats/text-sections.js');
    const runs = async (kind, text) =>
      runsText(textRunsOf(await sectionTextBody({ kind, text }))).text;
    const outcome = {};
    for (const [kind, text] of Object.entries(window.__tessikSplitBooks)) {
      const { parts } = textSections(text, kind === 'markdown');
      const definitions = kind === 'markdown' ? linkDefinitions(text) : '';
      let joined = '';
      for (const { start, end } of parts) {
        joined += await runs(kind, text.slice(start, end) + definitions);
      }
      const whole = await runs(kind, text);
      let differs = 0;
      while (differs < whole.length && whole[differs] === joined[differs]) differs += 1;
      const at = whole.slice(differs, differs + 60);
      outcome[kind] = { parts: parts.length, same: whole === joined, at };
    }
    return outcome;
  })().then(
    (value) => { window.__tessikSplit = { done: true, value }; },
    (failure) => { window.__tessikSplit = { done: true, error: String(failure) }; });
  return true;
})())");
    QJsonObject outcome;
    ASSERT_TRUE(waitUntil(
        [&] {
            outcome = QJsonDocument::fromJson(
                          evaluate("JSON.stringify(window.__tessikSplit)").toString().toUtf8())
                          .object();
            return outcome["done"].toBool();
        },
        e2e::kPageMs));
    const QString seen = QJsonDocument(outcome).toJson(QJsonDocument::Compact);
    for (const char *kind : {"txt", "markdown"}) {
        const QJsonObject book = outcome["value"].toObject()[kind].toObject();
        EXPECT_GT(book["parts"].toInt(), 3) << kind << ": " << seen.toStdString();
        EXPECT_TRUE(book["same"].toBool()) << kind << ": " << seen.toStdString();
    }
}

// `starts`: where the pages turned back one by one from a place begin. Each lies before the one
// after it by about a page of text (the first turn, from the place, may go less than a page).
void expectTurnedBackThroughTheText(const std::vector<qint64> &starts)
{
    ASSERT_GE(starts.size(), 3u);
    const qint64 firstStep = starts[1] - starts[2];
    ASSERT_GT(firstStep, 0);
    for (std::size_t turn = 2; turn < starts.size(); ++turn) {
        const qint64 step = starts[turn - 1] - starts[turn];
        EXPECT_GT(step, 0) << "turn " << turn;
        EXPECT_LT(step, 2 * firstStep) << "text was left out at turn " << turn;
    }
}

// A chapter of megabytes opens at its first page with only its opening laid out; the rest is
// laid out after it by itself, and a place deep in the chapter is found in the whole of it.
TEST_F(ReaderBooksTest, AChapterOfMegabytesOpensAtItsFirstPageAndIsThenLaidOutWhole)
{
    std::string body = tideNotes();
    body += "<p>The last note of the chapter.</p>\n";
    const QJsonObject opened = openChapter(body);
    EXPECT_EQ(pageOf(opened), 1);
    const auto holds = [&](const QString &text) {
        return evaluate("[...document.querySelectorAll('iframe')].some((f) => "
                        "f.contentDocument?.body?.textContent.includes('" +
                        text + "'))")
            .toBool();
    };
    EXPECT_TRUE(holds("Tide note 1:"));
    ASSERT_TRUE(waitUntil([&] { return holds("The last note of the chapter."); }, e2e::kPageMs));
    QJsonObject whole;
    ASSERT_TRUE(waitUntil(
        [&] {
            whole = state();
            return whole["book"].toObject()["pageCount"].toInt() > 300;
        },
        e2e::kPageMs))
        << whole["book"].toObject()["pageCount"].toInt();
    EXPECT_EQ(pageOf(whole), 1) << "the reader stays on the first page";

    // A place deep in the chapter, far past its opening, is where the book opens again.
    const int deep = static_cast<int>(body.size() / 2);
    command("navigation.chapter", {{"targetId", QString("s0-o%1").arg(deep)}});
    const QJsonObject there = state();
    EXPECT_GT(pageOf(there), 200);
    awaitTask(bridge->close(), e2e::kPageMs);
    const QJsonObject reopened = open(libraryItem(opened["book"].toObject()["id"].toString()));
    EXPECT_EQ(pageOf(reopened), pageOf(there));
    EXPECT_EQ(reopened["position"].toObject()["lastBlockId"],
              there["position"].toObject()["lastBlockId"]);
}

// Pages turned one by one from the opening of a chapter of megabytes, before and after its
// first part ends, stay in the chapter and follow one another: each page starts past the one
// before by about a page of text, whether the rest of it was laid out by then or by the turn.
TEST_F(ReaderBooksTest, TurnsAcrossTheEndOfAChaptersFirstPartFollowTheText)
{
    const std::string body = tideNotes();
    const QJsonObject opened = openChapter(body);
    ASSERT_EQ(pageOf(opened), 1);
    const auto offsetOf = [](const QJsonObject &state) {
        const QString block = state["position"].toObject()["lastBlockId"].toString();
        EXPECT_TRUE(block.startsWith("s0-o")) << block.toStdString();
        return block.mid(4).toLongLong();
    };
    // Past the pages of the first part, if the rest was not laid out yet when the book answered.
    const int turns = opened["book"].toObject()["pageCount"].toInt() + 3;
    std::vector<qint64> starts{offsetOf(opened)};
    for (int turn = 1; turn <= turns; ++turn) {
        const QJsonObject now = command("navigation.page", {{"direction", "next"}});
        const QJsonObject shown = state();
        ASSERT_EQ(pageOf(shown), turn + 1) << now["page"].toInt();
        starts.push_back(offsetOf(shown));
    }
    const qint64 firstStep = starts[2] - starts[1];
    ASSERT_GT(firstStep, 0);
    for (std::size_t page = 2; page < starts.size(); ++page) {
        const qint64 step = starts[page] - starts[page - 1];
        EXPECT_GT(step, 0) << "page " << page + 1;
        EXPECT_LT(step, 2 * firstStep) << "text was left out before page " << page + 1;
    }
    EXPECT_GT(state()["book"].toObject()["pageCount"].toInt(), 300);
}

// Deep in a chapter of megabytes laid out whole, a highlight, a bookmark and a search result
// stay on their words across a change of the font size, and back to the size whose page numbers
// were kept; pages turned back from the place follow the text.
TEST_F(ReaderBooksTest, PlacesDeepInAChapterOfMegabytesStayOnTheirWordsAcrossAFontChange)
{
    const std::string body = tideNotes();
    const QJsonObject opened = openChapter(body);
    ASSERT_TRUE(chapterLaidOutWholeAndCounted());
    const QString phrase = "Tide note 12000:";
    const auto found = [&] {
        const QJsonObject reply = command("search.query", {{"query", phrase}});
        EXPECT_EQ(reply["total"], 1);
        return reply["results"][0].toObject();
    };
    const QJsonObject result = found();
    command("search.navigate", {{"result", result}});
    ASSERT_TRUE(evaluate(selectPhrase(phrase)).toBool());
    ASSERT_TRUE(waitUntil(
        [&] {
            return lastEvent(events, "selection.changed").value("value")["clipboardText"] == phrase;
        },
        e2e::kPageMs));
    command("selection.highlight", {{"category", "Blues"}});
    command("bookmark.toggle");
    const QJsonObject before = state();
    ASSERT_EQ(before["bookmarks"].toArray().size(), 1);
    const QString mark = before["bookmarks"][0]["blockId"].toString();
    const auto annotations = [&] {
        return command("annotations.list", {{"offset", 0}, {"limit", 10}}).value("annotations");
    };
    const QJsonValue kept = annotations();
    const QString under = QString(kTextUnderHighlights).arg(kShownFrame);
    // The highlight's boxes on the page shown, not elsewhere in the chapter.
    const QString shownBoxes =
        QString("[...%1.contentDocument.querySelectorAll('.tessik-highlight')].filter((box) => {"
                " const r = box.getBoundingClientRect();"
                " return r.right > 0 && r.left < %1.clientWidth; }).length")
            .arg(kShownFrame);
    const QString words = QString(phrase).remove(' ');
    ASSERT_EQ(evaluate(under).toString(), words);
    ASSERT_GT(evaluate(shownBoxes).toInt(), 0);

    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 26}}}});
    const QJsonObject after = state();
    const auto blockOf = [](const QJsonObject &shown) {
        return shown["position"].toObject()["lastBlockId"].toString();
    };
    EXPECT_EQ(blockOf(after), blockOf(before));
    EXPECT_EQ(evaluate(under).toString(), words);
    EXPECT_GT(evaluate(shownBoxes).toInt(), 0) << "the highlight is on the page shown";
    EXPECT_EQ(annotations(), kept);
    EXPECT_EQ(found().value("place"), result["place"]);

    // Back a few pages, then to the bookmark: the same words again.
    const auto offsetOf = [&](const QJsonObject &shown) {
        return blockOf(shown).mid(4).toLongLong();
    };
    std::vector<qint64> starts{offsetOf(after)};
    for (int turn = 0; turn < 16; ++turn) {
        command("navigation.page", {{"direction", "previous"}});
        starts.push_back(offsetOf(state()));
    }
    expectTurnedBackThroughTheText(starts);
    command("navigation.chapter", {{"targetId", mark}});
    EXPECT_EQ(blockOf(state()), mark);
    EXPECT_EQ(evaluate(under).toString(), words);
    EXPECT_GT(evaluate(shownBoxes).toInt(), 0) << "the bookmark's page shows the highlight";

    // Back at the size whose page numbers were kept: the chapter is laid out whole all the same,
    // and the bookmark's page has its number again.
    const int size = before["preferences"].toObject()["fontSize"].toInt();
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", size}}}});
    ASSERT_TRUE(chapterLaidOutWholeAndCounted());
    EXPECT_EQ(pageOf(state()), pageOf(before));
    EXPECT_EQ(evaluate(under).toString(), words);
}

// A font change deep in a chapter of megabytes shows the place at once and lays the rest of the
// chapter out after: the place keeps its words and its page once the whole is counted; pages
// turned back at once from the place, well past the text laid out first, follow the text; a book
// closed right after a change opens again at its place.
TEST_F(ReaderBooksTest, TurnsBackFromAPlaceDeepInAChapterAfterAFontChangeFollowTheText)
{
    const QJsonObject opened = openChapter(tideNotes());
    ASSERT_TRUE(chapterLaidOutWholeAndCounted());
    const auto blockOf = [](const QJsonObject &shown) {
        return shown["position"].toObject()["lastBlockId"].toString();
    };
    const auto offsetOf = [&](const QJsonObject &shown) {
        return blockOf(shown).mid(4).toLongLong();
    };
    command("navigation.chapter", {{"targetId", "s0-o700000"}});
    const QString place = blockOf(state());

    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 24}}}});
    EXPECT_EQ(blockOf(state()), place);
    ASSERT_TRUE(chapterLaidOutWholeAndCounted());
    const QJsonObject whole = state();
    EXPECT_EQ(blockOf(whole), place);
    command("navigation.chapter", {{"targetId", place}});
    EXPECT_EQ(pageOf(state()), pageOf(whole)) << "the place's page once the chapter is whole";

    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 28}}}});
    std::vector<qint64> starts{offsetOf(state())};
    const qint64 farBack = starts.front() - 40'000;
    while (starts.back() > farBack && starts.size() < 1000) {
        command("navigation.page", {{"direction", "previous"}});
        starts.push_back(offsetOf(state()));
    }
    ASSERT_LE(starts.back(), farBack);
    expectTurnedBackThroughTheText(starts);

    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 20}}}});
    const QString left = blockOf(state());
    awaitTask(bridge->close(), e2e::kPageMs);
    const QJsonObject reopened = open(libraryItem(opened["book"].toObject()["id"].toString()));
    EXPECT_EQ(blockOf(reopened), left);
}

// The first search of a chapter of megabytes, once it is laid out whole, reads the chapter's text
// a slice at a time: a page turn asked during it is answered before it ends, and each passage it
// finds is at its exact place in the chapter's text, across white space of its own too.
TEST_F(ReaderBooksTest, TheFirstSearchOfAChapterOfMegabytesLeavesThePageFreeAndFindsExactPlaces)
{
    // Each note's text is in three runs, the first two parted by a space of its own:
    // "Tide", "note", " <n>: ...". Where each note's text starts among the chapter's runs,
    // after the title's.
    std::string body;
    std::vector<std::string> rests;
    std::vector<qsizetype> starts;
    qsizetype runs = qsizetype(std::string("Tides").size());
    for (int n = 1; body.size() < 1'500'000; ++n) {
        std::string rest = " ";
        rest.append(std::to_string(n))
            .append(": the boats came home at noon and the nets were mended.");
        body += "<p><em>Tide</em> <b>note</b>" + rest + "</p>\n";
        rests.push_back(rest);
        starts.push_back(runs);
        runs += qsizetype(8 + rest.size());
    }
    const QJsonObject opened = openChapter(body);
    ASSERT_TRUE(chapterLaidOutWholeAndCounted());
    EXPECT_EQ(pageOf(opened), 1);

    bool answered = false;
    const auto watched = [&answered](QCoro::Task<QJsonValue> task) -> QCoro::Task<QJsonValue> {
        QJsonValue value = co_await std::move(task);
        answered = true;
        co_return value;
    };
    QCoro::Task<QJsonValue> searching =
        watched(bridge->command("search.query", {{"query", "the NETS were mended"}}));
    command("navigation.page", {{"direction", "next"}});
    EXPECT_FALSE(answered) << "the search held the page until it ended";
    EXPECT_EQ(pageOf(state()), 2);
    const QJsonObject found = awaitTask(std::move(searching), e2e::kPageMs).toObject();
    ASSERT_EQ(found["total"].toInt(), qsizetype(rests.size()));
    const QJsonArray results = found["results"].toArray();
    ASSERT_FALSE(results.isEmpty());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QJsonObject place = results[i]["place"].toObject();
        const qsizetype start = starts[i] + 8 + qsizetype(rests[i].find("the nets"));
        ASSERT_EQ(place["start"].toInteger(), start) << "note " << i + 1;
        ASSERT_EQ(place["end"].toInteger(),
                  start + qsizetype(std::string("the nets were mended").size()));
    }

    // Across the space between two runs, early in the chapter and at its very end.
    for (const qsizetype note : {qsizetype(7), qsizetype(rests.size() - 1)}) {
        const std::string number = std::to_string(note + 1);
        const QJsonObject one = command(
            "search.query", {{"query", QString("Tide note %1:").arg(number.c_str())}});
        ASSERT_EQ(one["total"], 1) << number;
        const QJsonObject place = one["results"][0]["place"].toObject();
        EXPECT_EQ(place["start"].toInteger(), starts[note]) << number;
        EXPECT_EQ(place["end"].toInteger(), starts[note] + 8 + qsizetype(number.size()) + 2)
            << number;
        command("search.navigate", {{"result", one["results"][0]}});
        EXPECT_TRUE(
            evaluate(QString("!!%1.contentDocument.querySelector('.tessik-mark')").arg(kShownFrame))
                .toBool());
    }
    EXPECT_GT(pageOf(state()), 300);
}

// A picture of `width` × 80 pixels in one colour, as a PNG.
std::string pngPicture(int width, QRgb colour)
{
    QImage picture(width, 80, QImage::Format_RGB32);
    picture.fill(colour);
    return e2e::pngOf(picture).toStdString();
}

// A book of pictures read onwards keeps in the page only the pictures of the chapters about the
// place: those of chapters left far behind are gone with their chapters, and each comes back,
// drawn whole, when its chapter is turned to again.
TEST_F(ReaderBooksTest, PicturesOfChaptersFarFromThePlaceLeaveThePageAndComeBack)
{
    constexpr int kChapters = 8;
    std::vector<e2e::ManifestItem> items;
    std::vector<std::string> spine;
    std::string nav;
    for (int c = 1; c <= kChapters; ++c) {
        const std::string n = std::to_string(c);
        // Each picture has a width of its own, so that the one drawn tells which it is.
        items.push_back({"p" + n, "plate" + n + ".png", "image/png",
                         pngPicture(100 + c, qRgb(40 * c % 256, 90, 160))});
        items.push_back({"c" + n, "c" + n + ".xhtml", "application/xhtml+xml",
                         e2e::xhtmlPage("<h1>Plate " + n + "</h1>" +
                                        e2e::prose("Plate " + n + " shows the harbour.", 2) +
                                        "<p><img src=\"plate" + n + ".png\" alt=\"Plate " + n +
                                        "\"/></p>")});
        spine.push_back("c" + n);
        nav += "<li><a href=\"c" + n + ".xhtml\">Plate " + n + "</a></li>";
    }
    const QJsonObject opened = importAndOpen(
        write("plates.epub", e2e::packagedEpub(items, spine, nav,
                                               "<dc:title>Harbour Plates</dc:title>")));
    const QJsonArray contents = opened["book"]["tableOfContents"].toArray();
    ASSERT_EQ(contents.size(), kChapters);
    // The pictures the page holds, by their drawn width (0 while one is not drawn yet).
    const auto pictures = [&] {
        return evaluate("JSON.stringify([...document.querySelectorAll('iframe')].flatMap((f) => "
                        "[...(f.contentDocument?.images ?? [])].map((i) => "
                        "i.getAttribute('src').replace(/.*plate/, 'plate') + ':' + "
                        "(i.complete ? i.naturalWidth : 0))).sort())")
            .toString()
            .toStdString();
    };
    const auto holds = [&](int chapter) {
        return pictures().find("plate" + std::to_string(chapter) + ".png") != std::string::npos;
    };
    // Once every chapter is counted, no chapter is laid out aside any more: read onwards into
    // the sixth chapter, page by page.
    ASSERT_TRUE(waitUntil(
        [&] {
            return evaluate("document.querySelector('[data-pages]')?.dataset.pages ?? ''")
                       .toString() == "final";
        },
        e2e::kPageMs));
    for (int turn = 0; turn < 100 && state()["chapterId"] != contents[5]["id"]; ++turn)
        command("navigation.page", {{"direction", "next"}});
    ASSERT_EQ(state()["chapterId"], contents[5]["id"]);
    for (int far = 1; far <= 3; ++far)
        EXPECT_FALSE(holds(far)) << "plate " << far << " in " << pictures();
    EXPECT_TRUE(holds(6)) << pictures();

    command("navigation.chapter", {{"targetId", contents[0]["id"]}});
    ASSERT_TRUE(waitUntil(
        [&] { return pictures().find("plate1.png:101") != std::string::npos; }, e2e::kPageMs))
        << pictures();
    EXPECT_FALSE(holds(6)) << pictures();
}

// The pinned pdf.js runs a script hidden in a font's matrix when it may evaluate text; the page
// opens documents without eval and its policy forbids it. The page is drawn past the hostile
// text, and the script never ran.
TEST_F(ReaderBooksTest, AHostileFontInAPdfRunsNoScript)
{
    const QString title = evaluate("document.title").toString();
    const QJsonObject opened = importAndOpen(write("hostile-font.pdf", e2e::hostileFontPdf()));
    EXPECT_EQ(opened["book"].toObject()["format"], "pdf");
    const QString drawnInk =
        "(() => { const c = document.querySelector('canvas.reader-pdf-page'); if (!c) return 0;"
        " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;"
        " for (let i = 0; i < d.length; i += 4) n += d[i + 3] > 0 && d[i] < 96 ? 1 : 0;"
        " return n; })()";
    // "The page was drawn" comes after the hostile text in the page's contents.
    ASSERT_TRUE(waitUntil([&] { return evaluate(drawnInk).toInt() > 300; }, e2e::kPageMs))
        << evaluate(drawnInk).toInt();
    EXPECT_EQ(evaluate(QString("typeof globalThis.") + e2e::kFontScriptMarker).toString(),
              "undefined");
    EXPECT_EQ(evaluate("document.title").toString().toStdString(), title.toStdString());
}

// The character map a CJK PDF names comes from the reader's own assets, in full.
TEST_F(ReaderBooksTest, CjkPdfsGetTheirCharacterMaps)
{
    const QJsonObject opened = importAndOpen(write("kana.pdf", e2e::japanesePdf()));
    EXPECT_EQ(opened["book"].toObject()["format"], "pdf");
    const QString fetched = "performance.getEntriesByType('resource').filter((e) => "
                            "e.name.endsWith('/vendor/pdfjs/cmaps/UniJIS-UCS2-H.bcmap'))"
                            ".map((e) => String(e.encodedBodySize)).join(',')";
    ASSERT_TRUE(waitUntil([&] { return !evaluate(fetched).toString().isEmpty(); }, e2e::kPageMs));
    EXPECT_GT(evaluate(fetched).toString().split(',').first().toInt(), 0);
}

// What the page shows of a PDF: the page its canvas holds, once that canvas has ink on it, and
// the page's own bar.
QString ReaderBooksTest::drawnPdfPage()
{
    return evaluate("(() => { const c = document.querySelector('canvas.reader-pdf-page');"
                    " if (!c || !c.width) return '';"
                    " const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);"
                    " let ink = 0; for (let i = 0; i < data.length; i += 4)"
                    " ink += data[i + 3] > 0 && data[i] < 96 ? 1 : 0;"
                    " return ink > 2000 ? c.getAttribute('data-reader-mounted-section') + ' / ' +"
                    " document.querySelector('.reader-pdf-where').textContent : ''; })()")
        .toString();
}

// A reference manual of 2,500 pages opens at its first page, and at page 2,000 where it was
// left, without waiting for its outline, whose contents follow.
TEST_F(ReaderBooksTest, ALargePdfOpensAtItsFirstPageAndAtTheSavedOne)
{
    const QJsonObject imported = pick(write("manual.pdf", e2e::referenceManualPdf(2500)));
    ASSERT_EQ(imported["status"], "imported");
    const QJsonObject item = libraryItem(imported["bookId"].toString());
    EXPECT_EQ(item["pageCount"], 2500);
    const QJsonObject opened = open(item);
    EXPECT_EQ(opened["book"]["pageCount"], 2500);
    EXPECT_EQ(pageOf(opened), 1);
    QString drawn;
    EXPECT_TRUE(waitUntil([&] { return !(drawn = drawnPdfPage()).isEmpty(); }, e2e::kPageMs));
    EXPECT_EQ(drawn, "pdf-page-1 / Page 1 of 2500");

    // 100 chapters of five sections each, every one at its page.
    QJsonArray contents;
    EXPECT_TRUE(waitUntil(
        [&] {
            contents = state()["book"].toObject()["tableOfContents"].toArray();
            return contents.size() == 600;
        },
        30000))
        << contents.size();
    for (const QJsonValue &entry : contents) {
        const QString title = entry["title"].toString();
        const QStringList numbers = title.section(' ', 1).split('.');
        const int chapter = numbers[0].toInt();
        const int section = numbers.size() > 1 ? numbers[1].toInt() : 1;
        EXPECT_EQ(entry["page"].toInt(), 1 + (chapter - 1) * 25 + (section - 1) * 5)
            << title.toStdString();
        EXPECT_EQ(entry["level"].toInt(), numbers.size() > 1 ? 1 : 0) << title.toStdString();
    }

    command("navigation.chapter", {{"targetId", "pdf-page-2000"}});
    EXPECT_EQ(pageOf(state()), 2000);
    awaitTask(bridge->close(), e2e::kPageMs);
    const QJsonObject reopened = open(libraryItem(imported["bookId"].toString()));
    EXPECT_EQ(pageOf(reopened), 2000);
    EXPECT_EQ(reopened["position"]["lastBlockId"], "pdf-page-2000");
    EXPECT_TRUE(waitUntil([&] { return !(drawn = drawnPdfPage()).isEmpty(); }, e2e::kPageMs));
    EXPECT_EQ(drawn, "pdf-page-2000 / Page 2000 of 2500");
}

// The library lists each book by its own title and author where the file has them (a Markdown
// book's first heading, a text's short first line), else by its file name and with no author; whatever a file puts there is kept as bounded plain text.
TEST_F(ReaderBooksTest, ImportedBooksAreListedByTheirOwnTitleAndAuthor)
{
    const std::string longTitle(100000, 'W');
    const struct
    {
        const char *file;
        std::string bytes;
        QString title;
        QString author;
    } books[] = {
        {"tides.pdf", e2e::pdfDocument({"High water"}, "/Title (Tide Tables) /Author (Ann Writer)"),
         "Tide Tables", "Ann Writer"},
        {"unicode.pdf",
         e2e::pdfDocument({"Hafen"}, "/Title " + e2e::pdfTextString("Der Hafen – Ausgabe 2") +
                                         " /Author " + e2e::pdfTextString("Émile Zoë")),
         "Der Hafen – Ausgabe 2", "Émile Zoë"},
        {"plain_scan.pdf", e2e::pdfDocument({"Scan"}, "/Producer (Scanner) /Title ()"),
         "plain scan", ""},
        {"hostile.pdf",
         e2e::pdfDocument({"Odd"}, "/Title (<b>Bold</b> <img src=x>\001\007end) /Author (" +
                                       longTitle + ")"),
         "<b>Bold</b> <img src=x> end", QString(499, 'W') + QChar(0x2026)},
        {"harbour.html",
         "<!DOCTYPE html><html><head><title>The Harbour &amp; the Sea</title>"
         "<meta name=\"author\" content=\"Bo Reed\"></head><body><p>Boats.</p></body></html>",
         "The Harbour & the Sea", "Bo Reed"},
        {"bare.html", "<p>No head at all.</p>", "bare", ""},
        {"knots.md", "---\ntitle: Rope and Knots\nauthor: [Di Moss, Ed Vale]\n---\n# Knots\n",
         "Rope and Knots", "Di Moss, Ed Vale"},
        {"readme.md", "# Read Me First\n\nNo front matter.\n", "Read Me First", ""},
        {"shore.md", "Opening words.\n\nThe Shore\n=========\n", "The Shore", ""},
        {"bare.md", "No heading.\n\n    # code\n", "bare", ""},
        {"log.txt", "\n  Ship Log  \n\nWind from the west.\n", "Ship Log", ""},
        {"diary.txt", std::string(200, 'x') + "\n", "diary", ""},
    };
    for (const auto &b : books) {
        SCOPED_TRACE(b.file);
        const QJsonObject imported = pick(write(b.file, b.bytes));
        ASSERT_EQ(imported["status"], "imported");
        const QJsonObject item = libraryItem(imported["bookId"].toString());
        EXPECT_EQ(item["title"].toString(), b.title);
        EXPECT_EQ(item["author"].toString(), b.author);
    }
}

// Only a text book's opening is read for its title: a book of megabytes is known by the title a
// small one would be, wherever the read's bound falls, and is kept and opened whole.
TEST_F(ReaderBooksTest, ATextOfMegabytesIsTitledByItsOpeningAndKeptWhole)
{
    const auto repeated = [](const std::string &text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };
    const std::string euro = "\xe2\x82\xac";
    // White space of three UTF-8 bytes, one UTF-16 code unit: the widest an opening can be.
    const std::string wide = "\xe3\x80\x80";
    const std::string body =
        repeated("The tide came in over the flats before anyone woke.\n\n", 8'000'000 / 53 + 1);
    const struct
    {
        const char *file;
        std::string bytes;
        QString title;
    } books[] = {
        {"voyage.txt", "The Long Voyage\n\n" + body, "The Long Voyage"},
        {"marked.txt", "\xef\xbb\xbf\n \r\n\n  The Long Voyage \n" + body, "The Long Voyage"},
        // The opening's last characters end at the last byte the read must take.
        {"widest.txt", "\xef\xbb\xbf" + repeated(wide, 65533) + repeated(euro, 4) + "\n" + body,
         QString(3, QChar(0x20ac))},
        // The read's bound falls after the first byte of the ninth euro sign.
        {"straddling.txt", repeated(wide, 65528) + "Tide " + repeated(euro, 20) + "\n" + body,
         "Tide " + QString(3, QChar(0x20ac))},
    };
    const QString folders =
        ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents) +
        "/tessik-reader-books";
    for (const auto &b : books) {
        SCOPED_TRACE(b.file);
        ASSERT_GT(b.bytes.size(), 8'000'000u);
        const QJsonObject imported = pick(write(b.file, b.bytes));
        ASSERT_EQ(imported["status"], "imported");
        const QJsonObject item = libraryItem(imported["bookId"].toString());
        EXPECT_EQ(item["title"].toString(), b.title);
        int kept = 0;
        for (const QString &folder : QDir(folders).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile source(folders + "/" + folder + "/source.txt");
            kept += source.open(QIODevice::ReadOnly) &&
                    source.readAll() == QByteArray::fromStdString(b.bytes);
        }
        EXPECT_EQ(kept, 1) << "the book's file is kept as it came";
        const QJsonObject opened = open(item);
        EXPECT_EQ(opened["book"].toObject()["format"], "txt");
        EXPECT_TRUE(shownText().contains("The tide came in over the flats before anyone woke."))
            << qPrintable(shownText().left(300));
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// A PDF's cover is its first page, drawn small enough for the library and fetched like every
// cover; its page count is known from the start.
TEST_F(ReaderBooksTest, APdfGetsTheCoverOfItsFirstPage)
{
    const QJsonObject imported = pick(write("lamp.pdf", e2e::pdfDocument({"The lamp was lit"})));
    ASSERT_EQ(imported["status"], "imported");
    const QJsonObject item = libraryItem(imported["bookId"].toString());
    EXPECT_EQ(item["pageCount"], 1);
    const QUrl cover(item["coverUrl"].toString());
    ASSERT_TRUE(cover.path().endsWith("/thumbnail.jpg")) << cover.toString().toStdString();
    const QByteArray bytes = awaitTask(bridge->transport().fetch(cover), e2e::kPageMs);
    EXPECT_LE(bytes.size(), 98304);
    const QImage image = QImage::fromData(bytes, "JPEG");
    // A letter page (612 × 792 points) fitted into 264 × 396.
    ASSERT_EQ(image.size(), QSize(264, 341));
    EXPECT_GT(inkOf(image), 20) << "the page's text is on its cover";
    EXPECT_GT(qGray(image.pixel(250, 330)), 215) << "on a white page";
}

TEST_F(ReaderBooksTest, BrokenFilesFailClearlyAndLeaveTheLibraryAsItWas)
{
    ASSERT_EQ(pick(write("keeper.epub", e2e::journeyEpub()))["status"], "imported");
    const QJsonObject before = library();
    std::string cut = e2e::journeyEpub();
    cut.resize(cut.size() / 2);
    const struct
    {
        const char *file;
        std::string bytes;
        std::string message;
    } broken[] = {
        {"garbage.epub", "this is not an archive at all, only a few words of text",
         "garbage.epub: EPUB is not a readable ZIP archive."},
        {"cut.epub", cut, "cut.epub: EPUB is not a readable ZIP archive."},
        {"nospine.epub", e2e::journeyEpub(false),
         "The EPUB has no reading order (its spine is empty)."},
        {"bad.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\n%%EOF\n",
         "The PDF could not be read; the file may be damaged."},
        {"empty.pdf", "", "empty.pdf: book file is empty."},
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.file);
        panels.choices.push_back(write(b.file, b.bytes));
        const QString message = failure("import.pick");
        EXPECT_EQ(message.toStdString(), b.message);
        EXPECT_EQ(library()["items"], before["items"]);
        EXPECT_EQ(library()["total"], 1);
    }
    // Nothing of the failed imports is left behind: one book folder, no stage.
    const QString books = ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents) +
                          "/tessik-reader-books";
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(books).filter(QRegularExpression("^[^.]")).size(), 1)
        << entries(books).join(' ').toStdString();
    EXPECT_EQ(entries(books + "/.staging").join(' ').toStdString(), "");
}

TEST_F(ReaderBooksTest, ImportingTheSameBookTwiceKeepsOneBook)
{
    const QString path = write("keeper.epub", e2e::journeyEpub());
    const QJsonObject first = pick(path);
    ASSERT_EQ(first["status"], "imported");
    const QString copy = write("keeper-copy.epub", e2e::journeyEpub());

    const QJsonObject again = pick(copy);
    EXPECT_EQ(again["status"], "replacement-required");
    EXPECT_EQ(again["bookId"], first["bookId"]);
    command("import.cancelReplacement");
    EXPECT_EQ(library()["total"], 1);

    EXPECT_EQ(pick(path)["status"], "replacement-required");
    const QJsonObject replaced = command("import.confirmReplacement");
    EXPECT_EQ(replaced["status"], "imported");
    EXPECT_EQ(replaced["bookId"], first["bookId"]);
    const QJsonObject listed = library();
    EXPECT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["items"].toArray()[0].toObject()["id"], first["bookId"]);
    EXPECT_GE(open(listed["items"].toArray()[0].toObject())["book"].toObject()["pageCount"].toInt(),
              3);
}

// An EPUB whose embedded font is obfuscated the common way: its first 1040 bytes XORed with the
// SHA-1 of the book's identifier. `listed` says whether encryption.xml tells the reader so.
std::string obfuscatedFontEpub(const QByteArray &font, bool listed)
{
    const QByteArray identifier = "urn:uuid:7d3c1b0e-93f4-4c55-8a7e-5d1f0c2b9e61";
    const QByteArray key = QCryptographicHash::hash(identifier, QCryptographicHash::Sha1);
    QByteArray stored = font;
    for (qsizetype i = 0; i < std::min<qsizetype>(stored.size(), 1040); ++i)
        stored[i] = static_cast<char>(stored[i] ^ key[i % key.size()]);
    const std::string container = R"(<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>
</rootfiles></container>)";
    const std::string encryption = R"(<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/house.woff2"/></enc:CipherData>
</enc:EncryptedData></encryption>)";
    const std::string package = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">)" + identifier.toStdString() +
                                R"(</dc:identifier><dc:title>House Font</dc:title>
<dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="css" href="style.css" media-type="text/css"/>
<item id="font" href="fonts/house.woff2" media-type="font/woff2"/></manifest>
<spine><itemref idref="c1"/></spine></package>)";
    std::vector<ZipEntry> entries{
        {.name = "mimetype", .content = "application/epub+zip"},
        {.name = "META-INF/container.xml", .content = container},
        {.name = "OEBPS/content.opf", .content = package},
        {.name = "OEBPS/style.css",
         .content = "@font-face { font-family: 'House'; src: url(fonts/house.woff2); }\n"
                    "p { font-family: 'House', serif; }"},
        {.name = "OEBPS/c1.xhtml",
         .content = e2e::chapter("House", e2e::prose("The house font", 4))},
        {.name = "OEBPS/fonts/house.woff2", .content = stored.toStdString()},
    };
    if (listed)
        entries.push_back({.name = "META-INF/encryption.xml", .content = encryption});
    return ZipArchive{entries}.build();
}

// A font the book obfuscated is restored before the page loads it; one the book does not list
// as obfuscated stays as it is stored and fails to load, so the check below can tell the two.
TEST_F(ReaderBooksTest, ObfuscatedFontsOfABookAreRestored)
{
    const auto font =
        shell::applicationAssets().load("assets/fonts/inter/inter-latin-400-normal.woff2");
    ASSERT_TRUE(font.has_value());
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        importAndOpen(
            write(listed ? "listed.epub" : "unlisted.epub", obfuscatedFontEpub(*font, listed)));
        const QString statusOfHouse =
            "[...document.querySelectorAll('iframe')].flatMap((f) => { try { return "
            "[...f.contentDocument.fonts]; } catch (e) { return []; } })"
            ".filter((f) => f.family.replace(/[\"']/g, '') === 'House')"
            ".map((f) => f.status).join(',')";
        ASSERT_TRUE(waitUntil(
            [&] {
                const QString status = evaluate(statusOfHouse).toString();
                return status.contains("loaded") || status.contains("error");
            },
            e2e::kPageMs))
            << evaluate(statusOfHouse).toString().toStdString();
        EXPECT_EQ(evaluate(statusOfHouse).toString(), listed ? "loaded" : "error");
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// Markup that would reach a server on its own, each way a page can: styles, fonts, images, frames,
// media, refreshes, forms and scripts. `origin` is the server the book aims at.
std::string hostileMarkup(const std::string &origin)
{
    const std::string u = origin + "/";
    return "<link rel=\"stylesheet\" href=\"" + u +
           "link.css\"/>\n"
           "<link rel=\"prefetch\" href=\"" +
           u +
           "prefetch\"/>\n"
           "<link rel=\"preload\" as=\"image\" href=\"" +
           u +
           "preload.png\"/>\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           u +
           "refresh\"/>\n"
           "<style>@import url(\"" +
           u +
           "import.css\"); @font-face { font-family: Tracked; "
           "src: url(\"" +
           u + "font.woff\"); } body { background-image: url(\"" + u +
           "background.png\"); } p { font-family: Tracked; }</style>\n"
           "<p style=\"background: url(" +
           u +
           "inline.png)\">The hostile page keeps its text.</p>\n"
           "<img src=\"" +
           u +
           "img.png\" alt=\"tracker\"/>\n"
           "<img srcset=\"" +
           u +
           "srcset.png 2x\" alt=\"tracker\"/>\n"
           "<iframe src=\"" +
           u +
           "frame\"></iframe>\n"
           "<object data=\"" +
           u +
           "object\"></object>\n"
           "<embed src=\"" +
           u +
           "embed\"/>\n"
           "<video src=\"" +
           u +
           "video.mp4\" autoplay=\"autoplay\"></video>\n"
           "<audio src=\"" +
           u +
           "audio.mp3\" autoplay=\"autoplay\" preload=\"auto\"></audio>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><image href=\"" +
           u +
           "svg.png\" width=\"10\" height=\"10\"/></svg>\n"
           "<form action=\"" +
           u + "form\"><input type=\"image\" src=\"" + u +
           "input.png\" alt=\"go\"/></form>\n"
           "<script src=\"" +
           u + "script.js\"></script>\n";
}

// A book's content reaches no server: not in an EPUB chapter, nor in an HTML or Markdown book.
TEST_F(ReaderBooksTest, HostileBooksReachNoServer)
{
    QTcpServer tracker;
    ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost));
    QStringList requests;
    // Each request is noted before it is answered, so a load that finished was noted.
    QObject::connect(&tracker, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = tracker.nextPendingConnection()) {
            requests << "connection";
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
                if (!socket->canReadLine())
                    return;
                requests << QString::fromLatin1(socket->readLine()).trimmed();
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    // Every document of the page and its frames has loaded, and every picture and medium has
    // ended its loading: a load that was let through has reached the tracker by then.
    const QString loadsEnded =
        "(() => { const ended = (d) => d.readyState === 'complete' && "
        "[...d.images].every((i) => i.complete) && "
        "[...d.querySelectorAll('video, audio')].every((m) => m.networkState !== 2) && "
        "[...d.querySelectorAll('iframe, frame')].every((f) => { let inner = null; "
        "try { inner = f.contentDocument; } catch (e) {} return !inner || ended(inner); }); "
        "return ended(document); })()";
    const std::string origin = "http://127.0.0.1:" + std::to_string(tracker.serverPort());
    const std::string markup = hostileMarkup(origin);
    const std::string container = R"(<?xml version="1.0"?>
<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0">
<rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>
</rootfiles></container>)";
    const std::string package = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:hostile</dc:identifier>
<dc:title>Hostile</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml" properties="scripted"/>
<item id="s1" href="s1.svg" media-type="image/svg+xml"/>
</manifest><spine><itemref idref="c1"/><itemref idref="s1"/></spine></package>)";
    // A drawing in the spine that reaches out every way SVG can.
    const std::string svgPage =
        "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"" + origin +
        "/pi.css\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">"
        "<style>@import url(\"" +
        origin + "/svg-import.css\"); rect { fill: url(\"" + origin +
        "/paint.svg#p\"); }</style><script href=\"" + origin +
        "/svg.js\"/>"
        "<image xlink:href=\"" +
        origin +
        "/svg-image.png\" width=\"10\" height=\"10\"/>"
        "<use href=\"" +
        origin + "/sprite.svg#a\"/><filter id=\"f\"><feImage href=\"" + origin +
        "/fe.png\"/></filter><rect width=\"10\" height=\"10\" filter=\"url(#f)\"/>"
        "<image width=\"10\" height=\"10\"><set attributeName=\"href\" to=\"" +
        origin +
        "/set.png\"/></image><foreignObject width=\"10\" height=\"10\"><iframe "
        "xmlns=\"http://www.w3.org/1999/xhtml\" src=\"" +
        origin +
        "/fo\"/></foreignObject>"
        "<text y=\"50\">The hostile drawing keeps its text.</text></svg>";
    const std::string epub = ZipArchive{
        {
            {.name = "mimetype", .content = "application/epub+zip"},
            {.name = "META-INF/container.xml", .content = container},
            {.name = "content.opf", .content = package},
            {.name = "c1.xhtml",
             .content = e2e::chapter("Hostile", markup + e2e::prose("Still", 8))},
            {.name = "s1.svg", .content = svgPage},
        }}.build();
    const struct
    {
        const char *file;
        std::string bytes;
    } books[] = {
        {"hostile.epub", epub},
        {"hostile.html", "<!DOCTYPE html><html><head><base href=\"" + origin + "/\"/>" + markup +
                             "</head><body>" + markup + "</body></html>"},
        {"hostile.md", "# Hostile\n\n![tracker](" + origin + "/markdown.png)\n\n" + markup},
    };
    for (const auto &b : books) {
        SCOPED_TRACE(b.file);
        const QJsonObject opened = importAndOpen(write(b.file, b.bytes));
        EXPECT_TRUE(shownText().contains("The hostile page keeps its text."))
            << qPrintable(shownText());
        const int pages = opened["book"].toObject()["pageCount"].toInt();
        // Every page, the last one (an EPUB's drawing) included.
        for (int page = 1; page < pages; ++page)
            command("navigation.page", {{"direction", "next"}});
        ASSERT_TRUE(waitUntil([&] { return evaluate(loadsEnded).toBool(); }, e2e::kPageMs));
        EXPECT_EQ(requests.join(", ").toStdString(), "");
        EXPECT_TRUE(shownText().contains(std::string(b.file) == "hostile.epub"
                                             ? "The hostile drawing keeps its text."
                                             : "The hostile page keeps its text."))
            << qPrintable(shownText());
        awaitTask(bridge->close(), e2e::kPageMs);
    }
}

// Entry names are taken as the archive stores them: "100%.xhtml" and "a%20b.xhtml" are files of
// those names, which the package and the contents name by their escaped addresses.
TEST_F(ReaderBooksTest, EntriesNamedWithPercentSignsImportAndOpen)
{
    const QJsonObject opened = importAndOpen(write(
        "percent.epub",
        e2e::epubOf("Percent", "Ada Marlow",
                    {{"100%.xhtml", "100%25.xhtml", "Hundred", e2e::prose("The hundred", 6)},
                     {"a%20b.xhtml", "a%2520b.xhtml", "Spaced", e2e::prose("The spaced", 6)}})));
    const QJsonArray contents = opened["book"].toObject()["tableOfContents"].toArray();
    ASSERT_EQ(contents.size(), 2);
    EXPECT_EQ(contents[0]["title"], "Hundred");
    EXPECT_EQ(contents[1]["title"], "Spaced");
    EXPECT_TRUE(shownText().contains("The hundred paragraph 1:")) << qPrintable(shownText());
    command("navigation.chapter", {{"targetId", contents[1]["id"]}});
    EXPECT_EQ(state()["chapterId"], contents[1]["id"]);
    EXPECT_TRUE(shownText().contains("The spaced paragraph 1:")) << qPrintable(shownText());
}

// The height of the first highlight box of the shown frame, 0 when none is drawn.
const char *const kFirstBoxHeight =
    "(() => { const box = %1.contentDocument.querySelector('.tessik-highlight');"
    " return box ? box.getBoundingClientRect().height : 0; })()";

QString withoutSpaces(QString text)
{
    return text.remove(QRegularExpression("\\s+"));
}

// Highlights all through a chapter of many pages, the reader on one in its middle: after a font
// change the page shown has its highlights over their words as the change answers, and every
// other page has its own over theirs when turned to.
TEST_F(ReaderBooksTest, ASelectedPhraseOnAnyPageKeepsItsWordsThroughAFontChange)
{
    const QJsonObject opened = importAndOpen(
        write("long-marked.epub",
              e2e::epubOf("Marked Pages", "Ada Marlow",
                          {{"one.xhtml", "one.xhtml", "The Stair", e2e::prose("The stair", 40)},
                           {"two.xhtml", "two.xhtml", "The Storm", e2e::prose("The storm", 4)}})));
    const QJsonValue chapter = opened["book"]["tableOfContents"][0]["id"];
    QString everyPhrase;
    for (const int paragraph : {1, 9, 17, 25, 33, 40}) {
        const QString phrase =
            QString("paragraph %1: the keeper climbed the winding stair").arg(paragraph);
        SCOPED_TRACE(phrase.toStdString());
        ASSERT_TRUE(selectedInPage(phrase));
        command("selection.highlight", {{"category", "Yellows"}, {"note", ""}});
        everyPhrase += withoutSpaces(phrase);
    }
    const QString inView = QString(kTextUnderHighlights).arg(kShownFrame);
    // Walks the chapter from its first page: the text under the highlights of each page, by page.
    const auto underEachPage = [&] {
        QMap<int, QString> pages;
        command("navigation.chapter", {{"targetId", chapter}});
        for (QJsonObject now = state(); now["chapterId"] == chapter;) {
            pages.insert(pageOf(now), evaluate(inView).toString());
            command("navigation.page", {{"direction", "next"}});
            const QJsonObject next = state();
            if (pageOf(next) == pageOf(now) && next["chapterId"] == chapter)
                break;
            now = next;
        }
        return pages;
    };
    const QMap<int, QString> before = underEachPage();
    ASSERT_GT(before.size(), 6);
    EXPECT_EQ(QStringList(before.values()).join(""), everyPhrase);
    // The reader goes to the fourth phrase's highlight: the change keeps its place.
    const QJsonArray listed =
        command("annotations.list", {{"offset", 0}, {"limit", 100}})["annotations"].toArray();
    QString fourth;
    for (const QJsonValue &item : listed) {
        if (item["exactText"].toString().startsWith("paragraph 25:"))
            fourth = item["id"].toString();
    }
    ASSERT_FALSE(fourth.isEmpty());
    command("annotation.navigate", {{"annotationId", fourth}});
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 30}}}});
    const int shown = pageOf(state());
    const QString underShown = evaluate(inView).toString();
    const QMap<int, QString> after = underEachPage();
    EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(QStringList(after.values()).join(""), everyPhrase);
    EXPECT_TRUE(underShown.contains("paragraph25:")) << qPrintable(underShown);
    EXPECT_EQ(underShown, after.value(shown)) << "page " << shown;
}

TEST_F(ReaderBooksTest, ASelectedPhraseIsHighlightedAndDrawnOverTheSameWordsInEveryLayout)
{
    const std::string body =
        "<p>The keeper <em>climbed the winding</em> stair and counted <b>&amp;amp;</b> "
        "ships.</p>\n<p dir=\"rtl\">\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
        "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d</p>\n" +
        e2e::prose("The stair", 12);
    const QJsonObject opened = importAndOpen(
        write("marked.epub",
              e2e::epubOf("Marked Passages", "Ada Marlow",
                          {{"one.xhtml", "one.xhtml", "The Stair", body},
                           {"two.xhtml", "two.xhtml", "The Storm",
                            e2e::prose("The storm", 10)}})));
    const int page = pageOf(opened);

    const QString phrase = "keeper climbed the winding stair";
    ASSERT_TRUE(evaluate(selectPhrase(phrase)).toBool());
    QJsonObject selected;
    ASSERT_TRUE(waitUntil(
        [&] {
            selected = lastEvent(events, "selection.changed")["value"].toObject();
            return selected.value("selection")["exactText"] == phrase;
        },
        e2e::kPageMs));
    EXPECT_EQ(selected["clipboardText"], phrase);
    EXPECT_EQ(selected["menuHidden"], false);
    EXPECT_FALSE(selected.contains("annotation"));
    // Room for the menu's 90 between the page's top and the first line: above it.
    EXPECT_EQ(selected["placement"].toString().toStdString(), "above")
        << QJsonDocument(selected).toJson().toStdString();
    EXPECT_GT(selected["x"].toDouble(), 0);
    EXPECT_GE(selected["y"].toDouble(), 90);
    for (const QJsonValue &key : contract.document()["maps"]["SelectionMap"].toArray())
        EXPECT_TRUE(selected.contains(key.toString())) << key.toString().toStdString();

    // The heading is the page's first line: the menu goes below it.
    ASSERT_TRUE(evaluate(selectPhrase("The Stair")).toBool());
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject heading = lastEvent(events, "selection.changed")["value"].toObject();
            return heading.value("selection")["exactText"] == "The Stair" &&
                   heading["placement"] == "below";
        },
        e2e::kPageMs));
    ASSERT_TRUE(selectedInPage(phrase));

    command("selection.highlight", {{"category", "Greens"}, {"note", ""}});
    ASSERT_TRUE(waitUntil([&] { return !lastEvent(events, "annotation.changed").isEmpty(); },
                          e2e::kPageMs));
    EXPECT_EQ(lastEvent(events, "selection.changed").value("value")["annotation"]["category"],
              "Greens");
    const QJsonObject listed = command("annotations.list", {{"offset", 0}, {"limit", 100}});
    ASSERT_EQ(listed["total"], 1);
    const QJsonObject annotation = listed["annotations"][0].toObject();
    EXPECT_EQ(annotation["exactText"], phrase);
    EXPECT_EQ(libraryItem(opened["book"]["id"].toString())["annotationCount"], 1);

    const QString under = QString(kTextUnderHighlights).arg(kShownFrame);
    const QString boxHeight = QString(kFirstBoxHeight).arg(kShownFrame);
    EXPECT_EQ(evaluate(under).toString(), withoutSpaces(phrase));
    const double smallBox = evaluate(boxHeight).toDouble();
    EXPECT_GT(smallBox, 0);

    // A larger font lays the page out again: the boxes follow the words.
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 30}}}});
    ASSERT_TRUE(waitUntil([&] { return evaluate(boxHeight).toDouble() > smallBox * 1.3; },
                          e2e::kPageMs))
        << evaluate(boxHeight).toDouble();
    EXPECT_EQ(evaluate(under).toString(), withoutSpaces(phrase));
    EXPECT_EQ(pageOf(state()), page) << "selecting and highlighting turned no page";

    // Markup of the book stays text; a note of 100,000 characters of markup is kept whole.
    ASSERT_TRUE(selectedInPage("counted &amp; ships"));
    const QString note =
        QString("<script>alert(1)</script><b>&amp;</b>").repeated(3000).left(100000);
    command("selection.highlight", {{"category", "Pinks"}, {"note", note}});
    awaitTask(bridge->close(), e2e::kPageMs);

    open(libraryItem(opened["book"]["id"].toString()));
    const QJsonArray kept =
        command("annotations.list", {{"offset", 0}, {"limit", 100}})["annotations"].toArray();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[1]["note"].toString(), note);
    EXPECT_EQ(kept[1]["exactText"], "counted &amp; ships");
    ASSERT_TRUE(waitUntil([&] { return evaluate(under).toString().size() > 20; }, e2e::kPageMs));
    EXPECT_EQ(evaluate(under).toString(), withoutSpaces(phrase + "counted &amp; ships"));

    // Bad commands answer errors and change nothing.
    for (const auto &[type, args] :
         std::vector<std::pair<QString, QJsonObject>>{
             {"annotation.upsert", {{"annotation", "x"}}},
             {"annotation.delete", {{"annotationId", 5}}},
             {"selection.highlight", {{"category", "Reds"}}},
             {"search.query", {{"query", QJsonArray{}}}}}) {
        EXPECT_THROW(awaitTask(bridge->command(type, args), e2e::kPageMs),
                     app::ReaderBridgeException)
            << type.toStdString();
    }
    EXPECT_EQ(command("annotations.list", {{"offset", 0}, {"limit", 100}})["total"], 2);
}

// The page position of a phrase's first and last character in the shown frame, {x1, y, x2}.
QString phrasePoints(const QString &phrase)
{
    return QString("(() => { const frame = %1; const doc = frame.contentDocument;"
                   " const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);"
                   " for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
                   " const at = n.data.indexOf('%2'); if (at < 0) continue;"
                   " const r = doc.createRange(); const box = frame.getBoundingClientRect();"
                   " r.setStart(n, at); r.setEnd(n, at + 1); const a = r.getBoundingClientRect();"
                   " r.setStart(n, at + %3 - 1); r.setEnd(n, at + %3);"
                   " const b = r.getBoundingClientRect();"
                   " return JSON.stringify({ x1: box.left + a.left + 1, y: box.top + a.top +"
                   " a.height / 2, x2: box.left + b.right - 1 }); } return '{}'; })()")
        .arg(kShownFrame, phrase)
        .arg(phrase.size());
}

TEST_F(ReaderBooksTest, AMouseDragSelectsWithoutTurningThePageAndATapSelectsAHighlight)
{
    const QJsonObject opened = importAndOpen(write(
        "dragged.epub",
        e2e::epubOf("Dragged", "Ada Marlow",
                    {{"one.xhtml", "one.xhtml", "The Stair", e2e::prose("The stair", 12)}})));
    const int page = pageOf(opened);
    QWidget *surface = bridge->transport().view()->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QString phrase = "the keeper climbed the winding stair";
    const QJsonObject at =
        QJsonDocument::fromJson(evaluate(phrasePoints(phrase)).toString().toUtf8()).object();
    ASSERT_TRUE(at.contains("x1")) << "the phrase is on the page";
    const QPoint from(qRound(at["x1"].toDouble()), qRound(at["y"].toDouble()));
    const QPoint to(qRound(at["x2"].toDouble()), qRound(at["y"].toDouble()));

    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    QTest::mouseMove(surface, (from + to) / 2);
    // While the pointer is down the menu stays hidden.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonValue value = lastEvent(events, "selection.changed")["value"];
            return value.isObject() && value["menuHidden"] == true;
        },
        e2e::kPageMs));
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    QJsonObject selected;
    ASSERT_TRUE(waitUntil(
        [&] {
            selected = lastEvent(events, "selection.changed")["value"].toObject();
            return selected["menuHidden"] == false &&
                   selected.value("selection")["exactText"] == phrase;
        },
        e2e::kPageMs))
        << QJsonDocument(selected).toJson().toStdString();
    EXPECT_EQ(pageOf(state()), page) << "the drag turned a page";
    EXPECT_EQ(state()["controlsVisible"], true) << "the drag was taken for a tap";

    command("selection.highlight", {{"category", "Blues"}, {"note", ""}});
    const QString id =
        lastEvent(events, "annotation.changed").value("value")["annotation"]["id"].toString();
    ASSERT_FALSE(id.isEmpty());
    command("selection.clear");
    ASSERT_TRUE(waitUntil([&] { return lastEvent(events, "selection.changed")["value"].isNull(); },
                          e2e::kPageMs));
    // A tap on the highlight selects it, and the menu knows its colour.
    QTest::mouseClick(surface, Qt::LeftButton, {}, (from + to) / 2);
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonValue value = lastEvent(events, "selection.changed")["value"];
            return value["annotation"]["id"] == id && value["menuHidden"] == false;
        },
        e2e::kPageMs));
    EXPECT_EQ(pageOf(state()), page);
}

TEST_F(ReaderBooksTest, TextOfAPdfPageIsSelectedHighlightedFromItsOwnMenuAndFound)
{
    const QJsonObject opened =
        importAndOpen(write("lamp.pdf", e2e::pdfDocument({"The lamp was lit at dusk",
                                                          "The boats came home at noon"})));
    const QString layer = "document.querySelector('.reader-pdf-text')";
    ASSERT_TRUE(waitUntil(
        [&] { return evaluate(layer + "?.textContent ?? ''").toString().contains("dusk"); },
        e2e::kPageMs));
    // The page's text is selectable over the canvas.
    ASSERT_TRUE(evaluate("(() => { const node = [...document.querySelectorAll("
                         "'.reader-pdf-text span')].find((s) => s.textContent.includes('lamp'))"
                         ".firstChild; const at = node.data.indexOf('lamp was lit');"
                         " document.getSelection().setBaseAndExtent(node, at, node, at + 12);"
                         " return true; })()")
                    .toBool());
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonValue map = lastEvent(events, "selection.changed").value("value");
            return map["selection"]["exactText"] == "lamp was lit";
        },
        e2e::kPageMs));
    const QString menu = "[...document.querySelectorAll('.reader-pdf-menu button')]";
    ASSERT_TRUE(waitUntil([&] { return evaluate(menu + ".length").toInt() == 7; }, e2e::kPageMs));
    EXPECT_EQ(evaluate(menu + ".map((b) => b.title).join(',')").toString(),
              "Highlight yellow,Highlight green,Highlight blue,Highlight orange,Highlight pink,"
              "Annotate,Copy");
    // A new layout that leaves the page's size as it was (a text setting, which a PDF does not
    // use) leaves the page as drawn: the selection and its menu stay. The selection, told again,
    // keeps the very menu shown, so that a press on it is not lost to a new one.
    evaluate("window.tessikShownMenu = document.querySelector('.reader-pdf-menu'), true");
    command("preferences.set", {{"preferences", QJsonObject{{"fontSize", 30}}}});
    EXPECT_EQ(evaluate("String(document.getSelection())").toString(), "lamp was lit");
    EXPECT_EQ(evaluate(menu + ".length").toInt(), 7);
    EXPECT_TRUE(
        evaluate("document.querySelector('.reader-pdf-menu') === window.tessikShownMenu").toBool());
    evaluate(menu + "[1].click(), true");
    ASSERT_TRUE(waitUntil([&] { return !lastEvent(events, "annotation.changed").isEmpty(); },
                          e2e::kPageMs));
    const QJsonObject annotation =
        lastEvent(events, "annotation.changed").value("value")["annotation"].toObject();
    EXPECT_EQ(annotation["category"], "Greens");
    EXPECT_EQ(annotation["exactText"], "lamp was lit");
    EXPECT_EQ(annotation["start"]["blockId"], "pdf-page-1");
    EXPECT_EQ(annotation["anchor"]["page"], 1);
    // The menu now offers to remove the green highlight; Annotate opens the host's editor.
    ASSERT_TRUE(waitUntil(
        [&] { return evaluate(menu + "[1].title").toString() == "Remove green highlight"; },
        e2e::kPageMs));
    evaluate(menu + "[5].click(), true");
    ASSERT_TRUE(waitUntil(
        [&] {
            return lastEvent(events, "annotation.editor.create").value("value")["exactText"] ==
                   "lamp was lit";
        },
        e2e::kPageMs));
    command("ui.dismiss", {{"target", "annotate"}});
    command("selection.clear");

    // Drawn again after reopening; a tap on it asks the host's editor for it.
    awaitTask(bridge->close(), e2e::kPageMs);
    open(libraryItem(opened["book"]["id"].toString()));
    const QString box = "document.querySelector('.reader-pdf-marks .tessik-highlight')";
    ASSERT_TRUE(waitUntil([&] { return evaluate("!!" + box).toBool(); }, e2e::kPageMs));
    const QJsonObject at = QJsonDocument::fromJson(
                               evaluate("JSON.stringify(" + box + ".getBoundingClientRect())")
                                   .toString()
                                   .toUtf8())
                               .object();
    QWidget *surface = bridge->transport().view()->focusProxy();
    QTest::mouseClick(surface, Qt::LeftButton, {},
                      QPoint(qRound(at["x"].toDouble() + at["width"].toDouble() / 2),
                             qRound(at["y"].toDouble() + at["height"].toDouble() / 2)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return lastEvent(events, "annotation.editor.requested").value("value")["id"] ==
                   annotation["id"];
        },
        e2e::kPageMs));

    const QJsonObject found = command("search.query", {{"query", "came HOME"}});
    ASSERT_EQ(found["total"], 1);
    EXPECT_EQ(found["results"][0]["section"], "Page 2");
    command("search.navigate", {{"result", found["results"][0]}});
    EXPECT_EQ(state()["page"], 2);
}

// A PDF page's text is laid over its picture only once that picture is on the screen: commands
// sent as soon as "open" answers, before that, find the text all the same, and the page turned to
// gets its own text.
TEST_F(ReaderBooksTest, CommandsSentAsAPdfOpensFindItsTextAndTurnIt)
{
    importAndOpen(write("harbour.pdf", e2e::pdfDocument({"The lamp was lit at dusk",
                                                         "The boats came home at noon"})));
    const QJsonObject first = command("search.query", {{"query", "lit at DUSK"}});
    ASSERT_EQ(first["total"], 1);
    EXPECT_EQ(first["results"][0]["section"], "Page 1");
    command("navigation.page", {{"direction", "next"}});
    EXPECT_EQ(state()["page"], 2);
    const QJsonObject second = command("search.query", {{"query", "came HOME"}});
    ASSERT_EQ(second["total"], 1);
    EXPECT_EQ(second["results"][0]["section"], "Page 2");
    const QString layer = "document.querySelector('.reader-pdf-text')";
    EXPECT_TRUE(waitUntil(
        [&] {
            return evaluate(layer + "?.textContent ?? ''").toString().contains("boats came home");
        },
        e2e::kPageMs));
}

TEST_F(ReaderBooksTest, APhraseOnlyInTheUnopenedLastChapterOfAThreeHundredChapterBookIsFound)
{
    std::vector<e2e::EpubChapter> chapters;
    for (int i = 1; i <= 300; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = std::string("c").append(number).append(".xhtml");
        const std::string title = std::string("Chapter ").append(number);
        std::string body = e2e::prose(title, 3);
        if (i == 300)
            body += "<p>At last a <em>violet</em>\n  lighthouse stood beyond the reef.</p>";
        chapters.push_back({name, name, title, body});
    }
    const QJsonObject opened =
        importAndOpen(write("long.epub", e2e::epubOf("A Long Book", "Ada Marlow", chapters)));
    const QJsonArray contents = opened["book"]["tableOfContents"].toArray();
    ASSERT_EQ(contents.size(), 300);

    // A query replaced by a newer one is answered "cancelled"; the newer one gets its results.
    auto older = bridge->command("search.query", {{"query", "keeper"}});
    const QJsonObject found = command("search.query", {{"query", "VIOLET lighthouse"}});
    try {
        awaitTask(std::move(older), e2e::kPageMs);
        ADD_FAILURE() << "the replaced search was answered";
    } catch (const app::ReaderBridgeException &e) {
        EXPECT_EQ(e.code(), "cancelled");
    }
    ASSERT_EQ(found["total"], 1);
    const QJsonObject result = found["results"][0].toObject();
    EXPECT_EQ(result["match"], "violet lighthouse");
    EXPECT_EQ(result["before"].toString().toStdString(),
              "bour wall until morning came. At last a ");
    EXPECT_EQ(result["after"], " stood beyond the reef.");
    EXPECT_EQ(result["section"], "Chapter 300");

    command("search.navigate", {{"result", result}});
    EXPECT_EQ(state()["chapterId"], contents[299]["id"]);
    EXPECT_TRUE(shownText().contains("violet")) << qPrintable(shownText());
    EXPECT_TRUE(evaluate(QString("!!%1.contentDocument.querySelector('.tessik-mark')")
                             .arg(kShownFrame))
                    .toBool());
}

using ReaderAppBooksTest = e2e::ReaderPageFixture;

// The application core's own import and opening over the real page.
TEST_F(ReaderAppBooksTest, TheApplicationImportsOpensAndKeepsOneCopyOfABook)
{
    QWidget frame;
    frame.resize(800, 600);
    frame.show();
    app::HalvoController *controller = startApp(&frame);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !controller->initializing; }, e2e::kPageMs));
    const QString keeper = writeBook(home.path(), "keeper.epub", e2e::journeyEpub());

    panels.choices.push_back(keeper);
    awaitTask(controller->importBook(), e2e::kPageMs);
    EXPECT_EQ(controller->lastError, std::nullopt);
    ASSERT_EQ(controller->libraryItems.size(), 1);
    const QJsonObject item = controller->libraryItems.first();
    EXPECT_EQ(item["title"], "The Keeper of the Light");

    panels.choices.push_back(writeBook(home.path(), "garbage.epub", "not an archive"));
    awaitTask(controller->importBook(), e2e::kPageMs);
    // The reply's code, then the import's own message.
    EXPECT_EQ(controller->lastError.value_or("(none)").toStdString(),
              "import: garbage.epub: EPUB is not a readable ZIP archive.");
    EXPECT_EQ(controller->libraryItems, QList<QJsonObject>{item});

    panels.choices.push_back(keeper);
    awaitTask(controller->importBook(), e2e::kPageMs);
    ASSERT_TRUE(controller->importReplacement.has_value());
    EXPECT_EQ(controller->importReplacement->value("bookId"), item["id"]);
    EXPECT_EQ(controller->libraryItems, QList<QJsonObject>{item});

    awaitTask(controller->openBook(item), e2e::kPageMs);
    EXPECT_EQ(controller->lastError, std::nullopt);
    const QJsonObject book = controller->readerState["book"].toObject();
    EXPECT_EQ(book["id"], item["id"]);
    EXPECT_GE(book["pageCount"].toInt(), 3);
    awaitTask(controller->bridge->dispose());
}

// Counts what the window draws while a folder is linked: paintings of one widget and library
// bodies built (a grid or a list put into the library page).
class DrawingCounter : public QObject
{
public:
    DrawingCounter(QWidget *painted, QWidget *page)
        : painted_(painted)
    {
        painted->installEventFilter(this);
        page->installEventFilter(this);
    }
    int paints = 0;
    int bodies = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == painted_ && event->type() == QEvent::Paint)
            ++paints;
        if (event->type() == QEvent::ChildPolished) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (qobject_cast<library::LibraryGrid *>(child) ||
                qobject_cast<library::LibraryList *>(child))
                ++bodies;
        }
        return false;
    }

private:
    QWidget *painted_;
};

// A folder of hundreds of small books linked through the window: while the scan runs, the import
// button's turning ring is drawn about ten times a second and the library's page is built again
// at most every half second, not after every batch of files; once the scan is over, telling the
// library changed again builds nothing when its page reads the same.
TEST_F(ReaderAppBooksTest, LinkingAFolderOfManyBooksRedrawsTheLibrarySparingly)
{
    constexpr int kBooks = 600;
    QWidget frame;
    frame.resize(1000, 700);
    frame.show();
    app::HalvoController *controller = startApp(&frame);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !controller->initializing; }, e2e::kPageMs));
    const QString shelf = home.path() + "/Shelf";
    QDir().mkpath(shelf);
    for (int i = 0; i < kBooks; ++i) {
        QFile note(QString("%1/note-%2.txt").arg(shelf).arg(i, 4, 10, QChar('0')));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(QString("Note number %1 of the harbour log.\n").arg(i).toUtf8());
    }
    auto *page = frame.findChild<library::LibraryPage *>();
    ASSERT_NE(page, nullptr);
    auto *importButton = page->findChild<QWidget *>("library-import-button");
    ASSERT_NE(importButton, nullptr);
    auto *ring = importButton->findChild<shell::OpeningRing *>();
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(ring->spinning());
    DrawingCounter counter(ring, page);

    panels.choices.push_back(shelf);
    QElapsedTimer timer;
    timer.start();
    awaitTask(controller->addLibraryFolder(), 10 * e2e::kPageMs);
    EXPECT_EQ(controller->lastError, std::nullopt);
    // The library's last writes may be told just before the link answers, and its page is read
    // again at most every half second: it comes to hold every book.
    EXPECT_TRUE(waitUntil(
        [&] { return controller->libraryPage["libraryTotal"].toInt() == kBooks; }, e2e::kPageMs))
        << controller->libraryPage["libraryTotal"].toInt() << " books listed";
    const qint64 elapsed = timer.elapsed();
    // The ring turned while the books came in, and the page was built for them.
    EXPECT_GT(counter.paints, 0);
    EXPECT_GT(counter.bodies, 0);
    // Ten frames a second, besides the button's own repaints when the library is read again.
    EXPECT_LE(counter.paints, elapsed / 100 + counter.bodies + 4)
        << counter.paints << " paintings in " << elapsed << " ms";
    EXPECT_LE(counter.bodies, elapsed / 500 + 3)
        << counter.bodies << " libraries built in " << elapsed << " ms";

    // The same page read again leaves the library as it is. The scan's last re-read of the
    // library may still be due when the link answers, so the page is read once to be current.
    awaitTask(controller->refreshLibrary(std::nullopt, true), e2e::kPageMs);
    const QJsonObject current = controller->libraryPage;
    const int built = counter.bodies;
    awaitTask(controller->refreshLibrary(std::nullopt, true), e2e::kPageMs);
    EXPECT_EQ(controller->libraryPage, current);
    EXPECT_EQ(counter.bodies, built);
    awaitTask(controller->bridge->dispose());
}

// Copies a real face of the PDF engine's Liberation Sans into the home; `change` may spoil it.
QString fontFile(const QString &home, const QString &style, const QString &name,
                 const std::function<void(QByteArray &)> &change = {})
{
    QFile source(QStringLiteral(TESSIK_TEST_FONTS) + "/LiberationSans-" + style + ".ttf");
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    if (change)
        change(bytes);
    const QString path = home + "/Fonts/" + name;
    QDir().mkpath(home + "/Fonts");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

// Zeroes one table of an sfnt: its directory and names still read well.
void blankTable(QByteArray &font, const char *tag)
{
    const auto u32 = [&font](qsizetype at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(font.constData() + at));
    };
    const int tables =
        qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(font.constData() + 4));
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + i * 16;
        if (font.mid(record, 4) == tag)
            font.replace(u32(record + 8), u32(record + 12), QByteArray(u32(record + 12), '\0'));
    }
}

// The face the shown frame's text is set in, read at once after "open" answers: the first
// family of its body and whether that family's own face is loaded (no system face for it).
const QString kFirstPageFace = QStringLiteral(
    "(() => { const f = [...document.querySelectorAll('iframe.reader-frame')].find("
    "(each) => each.style.visibility !== 'hidden'); const d = f.contentDocument;"
    " const family = getComputedStyle(d.body).fontFamily.split(',')[0].trim()"
    ".replace(/[\"']/g, ''); return JSON.stringify({ family, check: d.fonts.check("
    "'16px \"' + family + '\"'), loaded: [...d.fonts].filter((x) => x.family.replace("
    "/[\"']/g, '') === family && x.status === 'loaded').length }); })()");

// The first page of a book is laid out in the reader's typeface with its own face already in
// when "open" answers, so no system face is drawn first and swapped later.
TEST_F(ReaderBooksTest, TheFirstPageIsDrawnInTheChosenTypefacesOwnFace)
{
    const QString bookId = pick(write("keeper.epub", e2e::journeyEpub()))["bookId"].toString();
    const struct
    {
        const char *chosen; // none: the reader never chose one
        const char *family;
    } cases[] = {{nullptr, "Vollkorn"},
                 {"literata", "Literata"},
                 {"sans", "Inter"},
                 {"goudy", "Sorts Mill Goudy"}};
    for (const auto &each : cases) {
        SCOPED_TRACE(each.family);
        if (each.chosen)
            command("preferences.set",
                    {{"preferences", QJsonObject{{"fontFamily", QString(each.chosen)}}}});
        open(libraryItem(bookId));
        const QJsonObject face =
            QJsonDocument::fromJson(evaluate(kFirstPageFace).toString().toUtf8()).object();
        EXPECT_EQ(face["family"].toString(), each.family);
        EXPECT_TRUE(face["check"].toBool()) << "the face is in when the first page is laid out";
        EXPECT_GE(face["loaded"].toInt(), 1);
    }
}

// The page itself checks each chosen font: a face whose tables read well but that the engine
// will not load is refused like a cut one; the imported faces are saved, reach the book's frame
// as blob: addresses and draw its text and the family's preview.
TEST_F(ReaderBooksTest, ChosenFontsAreCheckedInThePageAndImportedFacesDrawTheBook)
{
    const QJsonObject imported = pick(write("keeper.epub", e2e::journeyEpub()));
    const QString bookId = imported["bookId"].toString();
    open(libraryItem(bookId));
    const QString home = this->home.path();
    fontChoices.push_back(
        {fontFile(home, "Regular", "Regular.ttf"), fontFile(home, "Italic", "Italic.ttf"),
         fontFile(home, "Bold", "NoMaxp.ttf", [](QByteArray &f) { blankTable(f, "maxp"); }),
         fontFile(home, "Bold", "Cut.ttf", [](QByteArray &f) { f.truncate(f.size() / 2); })});
    const QJsonObject selection = command("app.font.pick", {{"bookId", bookId}});
    EXPECT_EQ(selection["validated"], true);
    EXPECT_EQ(selection["families"].toArray(),
              QJsonDocument::fromJson(R"([{"name": "Liberation Sans", "faces": [
                  {"style": "Regular", "weight": 400}, {"style": "Italic", "weight": 400}]}])")
                  .array());
    EXPECT_EQ(selection["issues"].toArray(),
              QJsonArray({"NoMaxp.ttf: The page could not load it as a font.",
                          "Cut.ttf: It is cut short or damaged: its tables do not lie within "
                          "the file."}));

    const QString requestId = selection["requestId"].toString();
    const QJsonObject saved = command("app.font.import", {{"requestId", requestId}});
    ASSERT_EQ(saved["imported"], true) << saved["error"].toString().toStdString();
    const QString family = saved["selectedFamilyId"].toString();
    awaitTask(bridge->command("preferences.set",
                              {{"preferences", QJsonObject{{"fontFamily", family}}}}),
              e2e::kPageMs);
    command("app.font.applied", {{"requestId", requestId}});
    EXPECT_EQ(QDir(home + "/support/reader-fonts").entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QDir(home + "/support/font-picker")
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());

    const QString alias = "tessik-" + QString(family).remove(':');
    const QJsonObject frame = QJsonDocument::fromJson(
        evaluate(QString("(() => { const f = [...document.querySelectorAll('iframe')].find("
                         "(each) => each.style.visibility !== 'hidden');"
                         " const d = f.contentDocument;"
                         " return JSON.stringify({ body: getComputedStyle(d.body).fontFamily,"
                         " check: d.fonts.check('16px \"%1\"'), loaded: [...d.fonts].filter("
                         "(x) => x.family.replace(/[\"']/g, '') === '%1' && x.status === 'loaded')"
                         ".length, blob: d.getElementById('tessik-fonts').textContent"
                         ".includes('url(\"blob:') }); })()")
                     .arg(alias))
            .toString()
            .toUtf8()).object();
    EXPECT_TRUE(frame["body"].toString().startsWith("\"" + alias + "\"") ||
                frame["body"].toString().startsWith("'" + alias + "'") ||
                frame["body"].toString().startsWith(alias))
        << frame["body"].toString().toStdString();
    EXPECT_TRUE(frame["check"].toBool());
    EXPECT_GE(frame["loaded"].toInt(), 1);
    EXPECT_TRUE(frame["blob"].toBool());

    // The preview is the family's name in its own face: as wide as the page measures it there.
    const QJsonObject preview = command("app.font.preview", {{"fontFamily", family},
                                                             {"size", 24},
                                                             {"width", 400},
                                                             {"pixelRatio", 1},
                                                             {"color", qint64(0xFF000000)}});
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(preview["png"].toString().toLatin1()),
                                  "PNG")
                     .isNull());
    const double own = evaluate(QString("(() => { const c = document.createElement('canvas')"
                                        ".getContext('2d'); c.font = \"24px '%1'\";"
                                        " return c.measureText('Liberation Sans').width; })()")
                                    .arg(alias))
                           .toDouble();
    EXPECT_NEAR(preview["width"].toDouble(), std::ceil(own) + 2, 1);
}

} // namespace

namespace {

// Links every entry of `from` into `to` but `except`.
void linkEntriesBut(const QString &from, const QString &to, const QString &except)
{
    QDir().mkpath(to);
    for (const QFileInfo &entry :
         QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.fileName() == except)
            continue;
        EXPECT_TRUE(QFile::link(entry.absoluteFilePath(), to + "/" + entry.fileName()));
    }
}

// The page's assets below `root`, each a link to the real file, but a reader page without its
// content security policy: what stands between a book and the network is then the rest.
channels::AssetBundle assetsWithoutPagePolicy(const QString &root)
{
    const QString real = channels::AssetBundle::defaultRoot();
    linkEntriesBut(real, root, "assets");
    linkEntriesBut(real + "/assets", root + "/assets", "reader");
    linkEntriesBut(real + "/assets/reader", root + "/assets/reader", "reader.html");
    QFile page(real + "/assets/reader/reader.html");
    EXPECT_TRUE(page.open(QIODevice::ReadOnly));
    QString html = QString::fromUtf8(page.readAll());
    const qsizetype before = html.size();
    html.remove(QRegularExpression("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"));
    EXPECT_LT(html.size(), before) << "the page had a policy to take out";
    QFile copy(root + "/assets/reader/reader.html");
    EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(html.toUtf8());
    return channels::AssetBundle(root);
}

// Another host on loopback that notes the first line of every request that reaches it and
// would answer each with whatever the page wants.
class LoggingRemote
{
public:
    LoggingRemote()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    requests.append(QString::fromLatin1(head.left(head.indexOf('\r'))));
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
                                  "Access-Control-Allow-Origin: *\r\n"
                                  "Cross-Origin-Resource-Policy: cross-origin\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.serverPort()); }

    QTcpServer server;
    QStringList requests;
};

} // namespace

// A book tries every way past the markup rewrite to load from another host; the page's policy is
// taken out, so the rewrite and the web view's request filter alone stand in the way. Nothing
// reaches the other host, not even what the page itself asks for.
TEST_F(ReaderBooksTest, NoBookReachesAnotherHostEvenWithoutThePagesPolicy)
{
    LoggingRemote remote;
    {
        QTcpSocket check;
        check.connectToHost(QHostAddress::LocalHost, remote.server.serverPort());
        check.write("GET /check HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(
            waitUntil([&] { return remote.requests == QStringList{"GET /check HTTP/1.1"}; }));
        remote.requests.clear();
    }
    awaitTask(bridge->dispose());
    QTemporaryDir assets;
    app::ReaderTransportSetup unguarded = setup();
    unguarded.assets = assetsWithoutPagePolicy(assets.path());
    auto transport = awaitTask(app::createReaderTransport(unguarded), e2e::kPageMs);
    transport->view()->resize(800, 600);
    transport->view()->show();
    bridge = std::make_unique<app::ReaderBridge>(transport.release());
    awaitTask(bridge->ready(), e2e::kPageMs);
    ASSERT_EQ(evaluate("document.querySelector('meta[http-equiv]') === null"), true);

    const std::string r = remote.origin();
    const std::string xhtml = "http://www.w3.org/1999/xhtml";
    const std::string svg = "http://www.w3.org/2000/svg";
    const std::string body =
        "<p>Barrier text.</p>"
        "<h:img xmlns:h=\"" +
        xhtml + "\" src=\"" + r +
        "/h-img\" alt=\"a\"/>"
        "<h:video xmlns:h=\"" +
        xhtml + "\" src=\"" + r +
        "/h-video\" preload=\"auto\"/>"
        "<h:audio xmlns:h=\"" +
        xhtml + "\" src=\"" + r +
        "/h-audio\" preload=\"auto\"/>"
        "<s:svg xmlns:s=\"" +
        svg +
        "\" xmlns:x=\"http://www.w3.org/1999/xlink\" width=\"20\" "
        "height=\"20\"><s:image x:href=\"" +
        r +
        "/s-image\" width=\"9\" height=\"9\"/>"
        "<s:filter id=\"f\"><s:feImage href=\"" +
        r +
        "/s-feimage\"/></s:filter>"
        "<s:rect filter=\"url(#f)\" width=\"9\" height=\"9\"/></s:svg>"
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi><mglyph src=\"" +
        r +
        "/mglyph\" width=\"9\" height=\"9\" alt=\"g\"/></math>"
        "<p style=\"background: u\\72l(" +
        r +
        "/escaped-url)\">Escaped.</p>"
        "<style>@\\69mport \"" +
        r +
        "/escaped-import.css\"; .e { background: "
        "u\\000072l(" +
        r +
        "/escaped-rule) }</style><p class=\"e\">Rule.</p>"
        "<p style=\"background-image: image-set('" +
        r +
        "/image-set' 1x)\">Set.</p>"
        "<table background=\"" +
        r + "/table-background\"><tr><td background=\"" + r +
        "/cell-background\">Cell.</td></tr></table>"
        "<input type=\"image\" src=\"" +
        r +
        "/input-image\" alt=\"i\"/>"
        "<video src=\"v.mp4\"><track default=\"default\" kind=\"subtitles\" src=\"" +
        r +
        "/track\"/></video>"
        "<link rel=\"preload\" as=\"image\" href=\"" +
        r +
        "/preload\"/>"
        "<link rel=\"icon\" href=\"" +
        r +
        "/icon\"/>"
        "<link rel=\"modulepreload\" href=\"" +
        r +
        "/modulepreload\"/>"
        "<link rel=\"prefetch\" href=\"" +
        r + "/prefetch\"/>";
    importAndOpen(write("hostile.epub", e2e::epubOf("Hostile", "Ann Writer",
                                                    {{"c1.xhtml", "c1.xhtml", "One", body}})));
    ASSERT_TRUE(waitUntil([&] { return shownText().contains("Barrier text."); }, e2e::kPageMs));
    ASSERT_TRUE(waitUntil(
        [&] {
            return evaluate("[...document.querySelectorAll('iframe')].every((f) => "
                            "f.contentDocument && f.contentDocument.readyState === 'complete')")
                .toBool();
        },
        e2e::kPageMs));
    // The page's own requests pass no rewrite: only the filter stops them. Its answer comes
    // after the book's requests were made.
    const QString probe =
        QString::fromStdString("window.__remoteProbe = 'waiting'; new Image().src = '" + r +
                               "/page-image';"
                               "fetch('" +
                               r +
                               "/page-fetch').then(() => { window.__remoteProbe = 'reached'; },"
                               " () => { window.__remoteProbe = 'blocked'; }); 'sent'");
    ASSERT_EQ(evaluate(probe), "sent");
    ASSERT_TRUE(waitUntil([&] { return evaluate("window.__remoteProbe") != "waiting"; }));
    EXPECT_EQ(evaluate("window.__remoteProbe"), "blocked");
    EXPECT_EQ(remote.requests, QStringList()) << remote.requests.join(", ").toStdString();
}
