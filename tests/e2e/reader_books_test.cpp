// Books through the real reader page: imported with the native import (the test answers the
// open panel), listed in the library, opened, read page by page and reopened where they were
// left, in every format the reader takes; broken files fail with a clear reply and change
// nothing.
#include "await_task.h"
#include "event_loop.h"
#include "halvo_controller.h"
#include "reader_account_storage.h"
#include "reader_bridge.h"
#include "reader_bridge_exception.h"
#include "reader_page_fixture.h"
#include "sample_books.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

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

    std::unique_ptr<app::ReaderBridge> bridge;
};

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
        10000))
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
        10000))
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
        else
            EXPECT_TRUE(evaluate("document.querySelectorAll('canvas').length > 0").toBool());
        EXPECT_EQ(evaluate("typeof globalThis.__tessikChapterScriptRan"), "undefined");
        awaitTask(bridge->close(), e2e::kPageMs);
        EXPECT_EQ(library()["total"], imported);
    }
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
              "runtime: garbage.epub: EPUB is not a readable ZIP archive.");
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

} // namespace
