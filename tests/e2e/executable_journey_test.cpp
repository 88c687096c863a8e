// A new user's first books through the real executable, offscreen: the program is started with
// its own empty home and driven by its test script (TESSIK_TEST_SCRIPT) the way a person uses it
// — "Import book" on the welcome, the open panel answered, the book opened from the library,
// pages turned with the keyboard, the book closed — then started again over the same home to
// find the book and the reading position kept.
#include "sample_books.h"
#include "scripted_run.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kRunMs = 180000;
const QString kTitle = QStringLiteral("The Keeper of the Light");

using e2e::ProgramRun;
using e2e::StepLine;

class ExecutableJourneyTest : public ::testing::Test
{
protected:
    QString write(const QString &name, const std::string &bytes) const
    {
        const QString path = home.path() + "/Books/" + name;
        QDir().mkpath(home.path() + "/Books");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // The steps that import the journey's book, open it and show its text settings.
    QStringList textSettingsShown() const
    {
        const QString keeper = write("keeper.epub", e2e::journeyEpub());
        return {
            "ready",
            "click library-welcome-import",
            "file " + keeper,
            "open *",
            "page",
            "click reader-appearance",
            "wait reader-text-settings",
        };
    }

    // Starts the executable over this test's home with `script`, waits for it to end.
    ProgramRun run(const QStringList &script) const
    {
        ProgramRun result =
            e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), home.path(), script, kRunMs);
        if (!result.finished)
            ADD_FAILURE() << "the executable did not end within " << kRunMs << " ms";
        return result;
    }

    static void expectAllOk(const ProgramRun &run)
    {
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        for (const StepLine &line : run.steps)
            EXPECT_TRUE(line.ok) << line.step.toStdString() << ": " << line.detail.toStdString();
    }

    QTemporaryDir home;

public:
    static QString screenshots() { return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots"; }
};

// The page within the shown chapter: pages before it are estimated until laid out.
int pageInChapter(const QJsonObject &state)
{
    return state["page"].toInt() - state["chapterStart"].toInt();
}

struct Journey
{
    const char *name;
    const char *file;
    std::string bytes;
    const char *title; // as the library lists it
    const char *shown; // a text of the first page; PDF pages are drawn on a canvas
    QStringList keys;  // each turns one view: forward, forward, back
    int step = 1;      // pages a view shows (two in a spread)
};

void PrintTo(const Journey &journey, std::ostream *out)
{
    *out << journey.name;
}

std::string quayEpub()
{
    const std::string formula = "<p><math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
                                "alttext=\"n plus one\"><mi>n</mi><mo>+</mo><mn>1</mn></math></p>";
    return e2e::packagedEpub(
        {{"data", "quay.json", "application/json", "{\"quay\": 1}", "fallback=\"quay\""},
         {"quay", "quay.xhtml", "application/xhtml+xml",
          e2e::xhtmlPage(e2e::prose("The quay", 30) + formula)},
         {"notes", "notes.xhtml", "application/xhtml+xml", e2e::xhtmlPage("<p>Notes.</p>")},
         {"map", "map.svg", "image/svg+xml",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"1400\">"
          "<rect width=\"900\" height=\"1400\" fill=\"rgb(0,90,160)\"/></svg>"}},
        {"data", "notes:no", "map"}, "<li><a href=\"quay.json\">The quay</a></li>",
        "<dc:title>The Quay</dc:title>");
}

// A Japanese novel set in vertical lines, its pages turning right to left.
std::string tateEpub()
{
    const std::string line = "\u706f\u53f0\u5b88\u306f\u6bce\u6669\u3089\u305b\u3093\u968e"
                             "\u6bb5\u3092\u4e0a\u3063\u3066\u706f\u308a\u3092\u3068\u3082"
                             "\u3057\u3001\u8239\u3092\u6570\u3048\u305f\u3002";
    std::string body;
    for (int i = 0; i < 30; ++i)
        body += "<p>" + line + line + line + "</p>";
    return e2e::packagedEpub(
        {{"css", "tate.css", "text/css", "html { -epub-writing-mode: vertical-rl; }"},
         {"c1", "tate.xhtml", "application/xhtml+xml",
          e2e::xhtmlPage(body, "<link rel=\"stylesheet\" href=\"tate.css\"/>")}},
        {"c1"}, "<li><a href=\"tate.xhtml\">Tate</a></li>",
        "<dc:title>Tate</dc:title><dc:language>ja</dc:language>", {},
        "page-progression-direction=\"rtl\"");
}

// A picture book of fixed pages in pairs, its first page a left one.
std::string spreadEpub()
{
    std::vector<e2e::ManifestItem> items;
    std::vector<std::string> spine;
    for (int i = 0; i < 8; ++i) {
        const std::string id = std::string("p").append(std::to_string(i));
        items.push_back({id, id + ".xhtml", "application/xhtml+xml",
                         e2e::xhtmlPage("<p style=\"font-size: 72px\">Spread page " +
                                            std::to_string(i) + "</p>" + e2e::prose("Page", 3),
                                        "<meta name=\"viewport\" content=\"width=600, "
                                        "height=800\"/>")});
        spine.push_back(i == 0 ? id + " page-spread-left" : id);
    }
    return e2e::packagedEpub(items, spine, "<li><a href=\"p0.xhtml\">Pages</a></li>",
                             "<dc:title>Spreads</dc:title><meta property=\"rendition:layout\">"
                             "pre-paginated</meta><meta property=\"rendition:spread\">both</meta>");
}

std::vector<Journey> journeys()
{
    std::string markdown = "# Harbour Notes\n\n";
    for (int i = 1; i <= 40; ++i)
        markdown += "The tide note " + std::to_string(i) +
                    ": boats came home at noon, the nets were mended on the quay and the gulls "
                    "followed the last boat in until the lamps were lit along the wall.\n\n";
    const QStringList pageKeys{"PgDown", "PgDown", "PgUp"};
    return {
        {"Epub", "keeper.epub", e2e::journeyEpub(), "The Keeper of the Light",
         "The stair paragraph 1:", pageKeys},
        {"Pdf",
         "lamp.pdf",
         e2e::pdfDocument({"The lamp was lit at dusk", "The ships came in", "Morning came"}),
         "lamp",
         nullptr,
         {"Right readerWebView", "Right readerWebView", "Left readerWebView"}},
        {"Markdown", "harbour.md", markdown, "Harbour Notes", "The tide note 1:", pageKeys},
        // Its reading order opens with an item the reader cannot show, standing in for a chapter
        // with a formula; notes outside the reading order and a picture page follow.
        {"Epub3", "quay.epub", quayEpub(), "The Quay", "The quay paragraph 1:", pageKeys},
        {"Vertical", "tate.epub", tateEpub(), "Tate", "\u706f\u53f0\u5b88", pageKeys},
        {"FixedSpread", "spreads.epub", spreadEpub(), "Spreads", "Spread page 0", pageKeys, 2},
    };
}

class BookJourneyTest : public ExecutableJourneyTest, public ::testing::WithParamInterface<Journey>
{
};

TEST_P(BookJourneyTest, ImportedReadClosedAndReopenedWhereItWasLeft)
{
    const Journey &journey = GetParam();
    const QString book = write(journey.file, journey.bytes);
    const QString shots = screenshots() + "/" + QString::fromLatin1(journey.name).toLower();
    QStringList script{"ready",
                       "wait library-welcome",
                       "click library-welcome-import",
                       "file " + book,
                       "books",
                       "screenshot " + shots + "-library.png",
                       "open *",
                       "seen book-opening",
                       "page",
                       "screenshot " + shots + "-page.png",
                       "state"};
    for (const QString &key : journey.keys)
        script << "turn " + key;
    // Back until the library shows: the first Back may only hide the reader's controls.
    script << "key-until library Alt+Left workspace"
           << "books"
           << "quit";

    const ProgramRun first = run(script);
    expectAllOk(first);
    const std::string listed = std::string("1: ") + journey.title;
    EXPECT_EQ(first.detail("books"), listed) << first.output.toStdString();
    const std::string page = first.detail("page");
    if (journey.shown)
        EXPECT_NE(page.find(journey.shown), std::string::npos) << page;
    else
        EXPECT_EQ(page.rfind("pdf pages drawn", 0), 0U) << page;
    // Forward twice and back once: the second view is where the book is left.
    const QList<QJsonObject> states = first.states();
    ASSERT_EQ(states.size(), 4) << first.output.toStdString();
    EXPECT_EQ(states[1]["page"].toInt(), states[0]["page"].toInt() + journey.step);
    EXPECT_EQ(states[2]["page"].toInt(), states[0]["page"].toInt() + 2 * journey.step);
    EXPECT_EQ(states[3]["page"], states[1]["page"]);
    EXPECT_EQ(first.detail("books", first.steps.size() - 3), listed);
    for (const char *shot : {"-library.png", "-page.png"})
        EXPECT_TRUE(QFile::exists(shots + shot)) << (shots + shot).toStdString();

    const ProgramRun second = run({"ready", "books", "open *", "page", "state",
                                   "key-until library Alt+Left workspace", "quit"});
    expectAllOk(second);
    EXPECT_EQ(second.detail("books"), listed);
    const QList<QJsonObject> reopened = second.states();
    ASSERT_EQ(reopened.size(), 1) << second.output.toStdString();
    const QJsonObject &left = states[3];
    EXPECT_EQ(reopened[0]["chapterId"].toString().toStdString(),
              left["chapterId"].toString().toStdString());
    EXPECT_EQ(reopened[0]["lastBlockId"].toString().toStdString(),
              left["lastBlockId"].toString().toStdString());
    EXPECT_EQ(pageInChapter(reopened[0]), pageInChapter(left));
    EXPECT_NE(pageInChapter(reopened[0]), pageInChapter(states[0])) << "the first page again";
}

INSTANTIATE_TEST_SUITE_P(Formats, BookJourneyTest, ::testing::ValuesIn(journeys()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExecutableJourneyTest, TheSameBookTwiceStaysOneAndABrokenFileChangesNothing)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const QString copy = write("keeper-copy.epub", e2e::journeyEpub());
    const QString garbage = write("garbage.epub", "this is not an archive, only a few words");
    const ProgramRun first =
        run({"ready", "click library-welcome-import", "file " + keeper, "books",
             // The same book again: the app asks whether to replace it.
             "click library-import-button", "file " + copy, "wait overlay-*-import-replacement",
             "click overlay-close", "gone overlay-*-import-replacement", "books",
             // A broken file: its import's message in the library's banner.
             "click library-import-button", "file " + garbage, "label halvo-error EPUB", "books",
             "screenshot " + screenshots() + "/import-error.png", "quit"});
    expectAllOk(first);
    const std::string one = "1: " + kTitle.toStdString();
    EXPECT_EQ(first.detail("books"), one);
    EXPECT_EQ(first.detail("books", 4), one);
    EXPECT_EQ(first.detail("label"), "import: garbage.epub: EPUB is not a readable ZIP archive.");
    EXPECT_EQ(first.detail("books", 12), one);

    // Nothing of either import is left for the next start.
    const ProgramRun second = run({"ready", "books", "quit"});
    expectAllOk(second);
    EXPECT_EQ(second.detail("books"), one);
}

// An import killed halfway leaves its stage: the next start removes it, and importing works.
TEST_F(ExecutableJourneyTest, AStageLeftByAKilledImportIsGoneAfterAStart)
{
    const QString stage = home.path() + "/data/tessik-reader/documents/tessik-reader-books"
                                        "/.staging/5f0c2d1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";
    QDir().mkpath(stage + "/assets/OEBPS");
    QFile half(stage + "/source.epub");
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(QByteArray(1 << 20, 'x'));
    half.close();
    const QString keeper = write("keeper.epub", e2e::journeyEpub());

    const ProgramRun run = this->run({"ready", "file-gone " + stage, "click library-welcome-import",
                                      "file " + keeper, "books", "quit"});
    expectAllOk(run);
    EXPECT_EQ(run.detail("books"), "1: " + kTitle.toStdString());
    EXPECT_FALSE(QFileInfo::exists(stage));
}

// End and Home go to a PDF's last and first page, whose sections are single pages. The PDF has
// no outline, whose later arrival would change the reading state before the key does.
TEST_F(ExecutableJourneyTest, EndAndHomeGoToAPdfsLastAndFirstPage)
{
    std::vector<std::string> pages;
    for (int page = 1; page <= 300; ++page)
        pages.push_back("Page " + std::to_string(page) + " of the harbour log");
    const QString pdf = write("log.pdf", e2e::pdfDocument(pages));
    const ProgramRun run =
        this->run({"ready", "click library-welcome-import", "file " + pdf, "open *", "page",
                   "move End", "state", "move Home", "state", "quit"});
    expectAllOk(run);
    const QList<QJsonObject> states = run.states();
    ASSERT_EQ(states.size(), 4) << run.output.toStdString();
    EXPECT_EQ(states[0]["lastBlockId"].toString().toStdString(), "pdf-page-300");
    EXPECT_EQ(states[2]["lastBlockId"].toString().toStdString(), "pdf-page-1");
}

// A plain-text book of 8,000,000 bytes opens at its first page, laid out a bounded part at a
// time: End reaches the end of the first part, and the next page begins the second.
TEST_F(ExecutableJourneyTest, AnEightMegabyteTextBookOpensAtItsFirstPage)
{
    std::string text;
    for (int n = 1; text.size() < 8'000'000; ++n) {
        text += "Tide note " + std::to_string(n) +
                ": the boats came home at noon and the nets were mended on the quay.\n\n";
    }
    text.resize(8'000'000);
    const QString book = write("tides.txt", text);
    // The import's work grows with the file: its end is waited for in a time that grows so too.
    const ProgramRun run =
        this->run({"ready", "click library-welcome-import", "file " + book, "settled", "open *",
                   "page", "move End", "move PgDown", "quit"});
    expectAllOk(run);
    EXPECT_EQ(run.detail("settled"), "settled");
    EXPECT_NE(run.detail("page").find("Tide note 1:"), std::string::npos) << run.detail("page");
    const QList<QJsonObject> states = run.states();
    ASSERT_EQ(states.size(), 2) << run.output.toStdString();
    EXPECT_TRUE(states[0]["lastBlockId"].toString().startsWith("s0-o")) << run.output.toStdString();
    EXPECT_EQ(states[1]["lastBlockId"].toString().toStdString(), "s1-o0");
}

// The contents of a book with 3,000 headings: End in the list shows its last entry and Home its
// first again, however many lie between.
TEST_F(ExecutableJourneyTest, EndAndHomeInTheContentsReachTheLastAndFirstOf3000Entries)
{
    std::string text;
    for (int n = 1; n <= 3000; ++n)
        text += "## Entry " + std::to_string(n) + "\n\nThe lamps were lit along the quay.\n\n";
    const QString book = write("entries.md", text);
    const ProgramRun run = this->run(
        {"ready", "click library-welcome-import", "file " + book, "open *", "page",
         "click reader-contents", "wait contents-chapters", "key End contents-chapters",
         "shown contents-row-2999", "key Home contents-chapters", "shown contents-row-0", "quit"});
    expectAllOk(run);
    EXPECT_NE(run.detail("shown contents-row-2999").find("Entry 3000"), std::string::npos)
        << run.detail("shown contents-row-2999");
    EXPECT_NE(run.detail("shown contents-row-0").find("Entry 1"), std::string::npos)
        << run.detail("shown contents-row-0");
}

// The book information editor is reached from the library and filled in as a person does: a
// typed title and a date taken from the calendar; leaving with these changes asks first.
TEST_F(ExecutableJourneyTest, TheEditorTakesTypedTextAndCalendarDaysAndAsksBeforeLeaving)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const ProgramRun run = this->run(
        {"ready", "click library-welcome-import", "file " + keeper, "books",
         "click library-book-info-*", "wait book-info", "click book-information-edit",
         "type book-information-field-0 The Keeper, edited",
         "type book-information-field-2 2024-02-29", "click book-information-field-3-choose",
         "calendar book-date-calendar 1999-12-31", "gone book-date-calendar",
         "property book-information-field-3 text",
         "screenshot " + screenshots() + "/book-information-editor-window.png",
         "click book-information-cancel", "click discard-confirm", "gone book-edit",
         "wait book-info", "quit"});
    expectAllOk(run);
    EXPECT_EQ(run.detail("type book-information-field-0"), "The Keeper, edited");
    EXPECT_EQ(run.detail("type book-information-field-2"), "2024-02-29");
    EXPECT_EQ(run.detail("calendar"), "1999-12-31");
    EXPECT_EQ(run.detail("property"), "1999-12-31");
}

// A PDF that names its title and author is listed by them, with its page count; a Markdown
// file without front matter by its first heading and "Unknown author".
TEST_F(ExecutableJourneyTest, ImportedBooksShowTheirOwnTitleAndAuthorInTheLibrary)
{
    const QString tides =
        write("tides-2024.pdf",
              e2e::pdfDocument({"High water at noon", "Low water at six", "High water again"},
                               "/Title (Tide Tables of the North Harbour) /Author (Ann Writer)"));
    const QString notes = write("notes.md", "# Notes\n\nNothing said of itself.\n");
    const ProgramRun run =
        this->run({"ready", "click library-welcome-import", "file " + tides, "books",
                   "click library-view-list", "label library-book-author Ann Writer",
                   "label library-book-counts 3 pages", "click library-import-button",
                   "file " + notes, "books", "label library-book-author Unknown author",
                   "screenshot " + screenshots() + "/library-titles-authors.png", "quit"});
    expectAllOk(run);
    EXPECT_EQ(run.detail("books"), "1: Tide Tables of the North Harbour");
    EXPECT_EQ(run.detail("label library-book-author"), "Ann Writer");
    EXPECT_EQ(run.detail("label library-book-counts"), "3 pages");
    EXPECT_EQ(run.detail("books", 7), "2: Notes | Tide Tables of the North Harbour");
    EXPECT_EQ(run.detail("label library-book-author", 7), "Unknown author");
}

// Book metadata, chapter titles and file names are outside input: markup in them is shown as the
// characters it is made of, never laid out (nor the images it names loaded), in every screen.
TEST_F(ExecutableJourneyTest, MarkupInBookTextsAndFileNamesIsShownAsItIs)
{
    const std::string title = "<h1><img src='/usr/share/icons/hicolor/48x48/apps/lamp.png'>"
                              "Lamp</h1>";
    const std::string author = "<b>Ada</b> <i>Marlow</i>";
    const std::string chapter = "<u>The</u> <img src='/usr/share/pixmaps/debian-logo.png'>Stair";
    const QString book =
        write("markup.epub",
              e2e::epubOf(title, author,
                          {{"c1.xhtml", "c1.xhtml", chapter, e2e::prose("The stair", 12)},
                           {"c2.xhtml", "c2.xhtml", "<s>Storm</s>", e2e::prose("The storm", 4)}}));
    const QString broken = write("<b>broken.epub", "not an archive");
    const ProgramRun texts = run({"ready",
                                  "click library-welcome-import",
                                  "file " + book,
                                  "books",
                                  "click library-view-list",
                                  "shown library-list",
                                  "click library-view-grid",
                                  "shown library-grid",
                                  "open *",
                                  "seen book-opening",
                                  "page",
                                  "shown reader-title-block",
                                  "click reader-contents",
                                  "wait contents-chapters",
                                  "shown contents-chapters",
                                  "key-until library Alt+Left workspace",
                                  "click library-import-button",
                                  "file " + broken,
                                  "wait halvo-error",
                                  "shown halvo-error",
                                  "quit"});
    expectAllOk(texts);
    const auto shows = [&](const char *step, const std::string &text) {
        const std::string detail = texts.detail(QString::fromLatin1(step));
        EXPECT_NE(detail.find(text), std::string::npos)
            << step << " shows: " << detail << "\nnot: " << text;
    };
    EXPECT_EQ(texts.detail("books"), "1: " + title);
    shows("shown library-list", title + " | " + author);
    shows("shown library-grid", "tip: Book information: \u2068" + title + "\u2069");
    // The opening bar shows no book text of its own, and nothing laid out from one.
    EXPECT_EQ(texts.detail("seen book-opening"),
              "book-opening: Opening book… | tip: Cancel opening book");
    // The toolbar elides a long title and then offers it whole as its tool tip.
    const std::string toolbar = texts.detail("shown reader-title-block");
    EXPECT_NE(toolbar.find(author), std::string::npos) << toolbar;
    EXPECT_TRUE(toolbar.find(title + " | ") != std::string::npos ||
                toolbar.find("tip: " + title) != std::string::npos)
        << toolbar;
    shows("shown contents-chapters", chapter + " | tip: Actions for \u2068" + chapter + "\u2069");
    shows("shown contents-chapters", "<s>Storm</s>");
    shows("shown halvo-error", "import: <b>broken.epub: EPUB is not a readable ZIP archive.");
}

} // namespace

namespace {

// One way of ending the program: the step that ends it.
struct QuitWay
{
    const char *name;
    const char *step;
};

class QuitKeepsThePlaceTest : public ExecutableJourneyTest,
                              public ::testing::WithParamInterface<QuitWay>
{
};

// The program ended right after a page turn, by closing its window or by Ctrl+Q: the turn is
// kept for the next start.
TEST_P(QuitKeepsThePlaceTest, APageTurnedJustBeforeQuittingIsKept)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const ProgramRun first = run({"ready", "click library-welcome-import", "file " + keeper,
                                  "open *", "page", "turn PgDown", "turn PgDown", "state",
                                  GetParam().step});
    expectAllOk(first);
    const QList<QJsonObject> left = first.states();
    ASSERT_EQ(left.size(), 3) << first.output.toStdString();

    const ProgramRun second = run({"ready", "open *", "page", "state", "quit"});
    expectAllOk(second);
    const QList<QJsonObject> reopened = second.states();
    ASSERT_EQ(reopened.size(), 1) << second.output.toStdString();
    EXPECT_EQ(reopened[0]["lastBlockId"].toString().toStdString(),
              left.back()["lastBlockId"].toString().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitKeepsThePlaceTest,
                         ::testing::Values(QuitWay{"ClosingTheWindow", "quit"},
                                           QuitWay{"CtrlQ", "quit-key Ctrl+Q"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// One change in the text settings: the clicks that lead to it, the click that makes it and the
// preference it sets.
struct SettingChange
{
    QStringList before;
    QString widget;
    QString key;
    QJsonValue value;
};

// The page colour of each reader theme (the tiles' and the workspace's), and the face of each
// typeface the page loads from its own assets.
const QHash<QString, QString> kBackgrounds{
    {"white", "#ffffff"}, {"sepia", "#f2e8ce"}, {"grey", "#303030"}, {"black", "#000000"}};
const QHash<QString, QString> kFaces{{"vollkorn", "Vollkorn"},
                                     {"lora", "Lora"},
                                     {"roboto", "Roboto"},
                                     {"helvetica", "Arimo"},
                                     {"goudy", "Sorts Mill Goudy"}};

QList<SettingChange> settingChanges()
{
    QList<SettingChange> changes;
    for (const char *theme : {"sepia", "grey", "black", "white"})
        changes.append({{}, QString("reader-theme-") + theme, "theme", theme});
    // Up from the default 18 to 40, once more at 40, down to 10 and once more at 10.
    for (int size = 19; size <= 40; ++size)
        changes.append({{}, "reader-font-size-increase", "fontSize", size});
    changes.append({{}, "reader-font-size-increase", "fontSize", 40});
    for (int size = 39; size >= 10; --size)
        changes.append({{}, "reader-font-size-decrease", "fontSize", size});
    changes.append({{}, "reader-font-size-decrease", "fontSize", 10});
    const std::pair<const char *, QStringList> menus[] = {
        {"margin", {"narrow", "wide", "standard"}},
        {"lineSpacing", {"compact", "relaxed", "comfortable"}},
        {"textAlignment", {"justified", "left"}},
    };
    for (const auto &[key, values] : menus) {
        for (const QString &value : values)
            changes.append(
                {{"gone overlay-*-preference-*", QString("click reader-preference-") + key,
                  "wait reader-preference-option-" + value},
                 "reader-preference-option-" + value,
                 key,
                 value});
    }
    for (const char *face : {"lora", "roboto", "helvetica", "goudy"})
        changes.append(
            {{"gone overlay-*-font", "click reader-typeface", QString("wait typeface-") + face},
             QString("typeface-") + face,
             "fontFamily",
             face});
    return changes;
}

// The shown dialog's frame in a picture of the window, from a "within" step's detail.
QRect withinRect(const std::string &detail)
{
    const QStringList words = QString::fromStdString(detail).split(' ');
    if (words.size() < 3)
        return {};
    const QStringList at = words[1].split(',');
    const QStringList size = words[2].split('x');
    if (at.size() != 2 || size.size() != 2)
        return {};
    return {at[0].toInt(), at[1].toInt(), size[0].toInt(), size[1].toInt()};
}

// Pixels of `area` in a picture that differ from its top middle pixel (the frame's own colour):
// the ink of whatever the frame shows.
int inkIn(const QImage &picture, const QRect &area)
{
    const QRgb frame = picture.pixel(area.center().x(), area.top() + 6);
    int ink = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x)
            ink += picture.pixel(x, y) != frame ? 1 : 0;
    return ink;
}

// Three quick presses of the size step make three steps, and the panel shows its rows in every
// picture taken between them; each theme chosen in the panel is the panel's own colour at once.
TEST_F(ExecutableJourneyTest, TheTextSettingsCountEveryPressAndWearTheChosenTheme)
{
    const QString shots = screenshots() + "/text-settings-panel";
    QStringList script = textSettingsShown();
    script << "within reader-panel-frame"
           << "screenshot " + shots + "-18.png";
    for (int press = 1; press <= 3; ++press)
        script << "click reader-font-size-increase"
               << QString("screenshot %1-press-%2.png").arg(shots).arg(press);
    script << "label reader-font-size 21px";
    // The dialog's own colour in each reader theme.
    const std::pair<const char *, QRgb> themes[] = {
        {"black", 0xFF303030}, {"sepia", 0xFFF3E7D0}, {"white", 0xFFFFFFFF}, {"grey", 0xFF3B3B3B}};
    for (const auto &[theme, colour] : themes)
        script << QString("relaid reader-theme-%1 theme \"%1\"").arg(theme)
               << "within reader-panel-frame" << QString("screenshot %1-%2.png").arg(shots, theme);
    script << "label reader-font-size 21px"
           << "quit";
    // Pictures are compared with each other: no panel may be caught sliding in or fading.
    qputenv("TESSIK_REDUCE_MOTION", "1");
    const ProgramRun done = run(script);
    qunsetenv("TESSIK_REDUCE_MOTION");
    expectAllOk(done);
    EXPECT_EQ(done.detail("label reader-font-size"), "21px");

    const QRect frame = withinRect(done.detail("within reader-panel-frame"));
    ASSERT_FALSE(frame.isEmpty()) << done.output.toStdString();
    const QImage before(shots + "-18.png");
    ASSERT_FALSE(before.isNull());
    const int drawn = inkIn(before, frame);
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE(press);
        const QImage between(QString("%1-press-%2.png").arg(shots).arg(press));
        ASSERT_FALSE(between.isNull());
        EXPECT_GT(inkIn(between, frame), drawn * 9 / 10) << "the rows are drawn";
    }
    qsizetype from = 0;
    for (const auto &[theme, colour] : themes) {
        SCOPED_TRACE(theme);
        from = std::distance(
            done.steps.begin(),
            std::find_if(done.steps.begin() + from, done.steps.end(), [&](const StepLine &line) {
                return line.step.startsWith(QString("relaid reader-theme-") + theme);
            }));
        const QRect shown = withinRect(done.detail("within reader-panel-frame", from));
        const QImage picture(QString("%1-%2.png").arg(shots, theme));
        ASSERT_FALSE(picture.isNull());
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(QColor(picture.pixel(shown.center().x(), shown.top() + 6)).name(),
                  QColor(colour).name());
        EXPECT_GT(inkIn(picture, shown), drawn * 9 / 10) << "the rows are drawn";
    }
}

// Every change of the text settings through the window redraws the open book at the same place,
// on the theme's page colour and in the chosen typeface's own face; the next start keeps them.
TEST_F(ExecutableJourneyTest, TextSettingsRedrawTheBookWhereItIsAndAreKept)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const QString shots = screenshots() + "/text-settings";
    const QList<SettingChange> changes = settingChanges();
    QStringList script{"ready",
                       "click library-welcome-import",
                       "file " + keeper,
                       "open *",
                       "page",
                       "turn PgDown",
                       "turn PgDown",
                       "look",
                       "click reader-appearance",
                       "wait reader-text-settings"};
    for (const SettingChange &change : changes) {
        const QString value = QString::fromUtf8(QJsonDocument(QJsonArray{change.value})
                                                    .toJson(QJsonDocument::Compact)
                                                    .mid(1)
                                                    .chopped(1));
        script << change.before << "relaid " + change.widget + " " + change.key + " " + value;
        if (change.key == "theme")
            script << "screenshot " + shots + "-" + change.value.toString() + ".png";
        if (change.key == "fontSize")
            script << QString("label reader-font-size %1px").arg(change.value.toInt());
    }
    script << "gone overlay-*-font"
           << "click reader-typeface"
           << "wait typeface-vollkorn"
           << "screenshot " + screenshots() + "/typeface-list.png"
           << "quit";
    const ProgramRun first = run(script);
    expectAllOk(first);

    QJsonObject preferences{{"theme", "white"}, {"fontFamily", "vollkorn"}};
    qsizetype at = 0;
    const auto lookAt = [&](const QString &step) {
        while (at < first.steps.size() && !first.steps[at].step.startsWith(step))
            ++at;
        return at < first.steps.size()
                   ? QJsonDocument::fromJson(first.steps[at++].detail.toUtf8()).object()
                   : QJsonObject();
    };
    const QJsonObject start = lookAt("look");
    ASSERT_TRUE(start["place"].toObject()["shown"].toBool()) << first.output.toStdString();
    EXPECT_GT(start["place"].toObject()["text"].toString().size(), 0);
    for (const SettingChange &change : changes) {
        const std::string what = (change.widget + " " + change.key).toStdString();
        SCOPED_TRACE(what);
        preferences.insert(change.key, change.value);
        const QJsonObject seen = lookAt("relaid");
        ASSERT_FALSE(seen.isEmpty()) << first.output.toStdString();
        EXPECT_EQ(seen["preferences"].toObject()[change.key], change.value);
        EXPECT_TRUE(seen["place"].toObject()["shown"].toBool()) << "the reading place is shown";
        EXPECT_EQ(seen["place"].toObject()["text"].toString().toStdString(),
                  start["place"].toObject()["text"].toString().toStdString());
        EXPECT_EQ(seen["background"].toString(),
                  kBackgrounds.value(preferences["theme"].toString()));
        EXPECT_EQ(seen["family"].toString(), kFaces.value(preferences["fontFamily"].toString()));
        EXPECT_TRUE(seen["fontLoaded"].toBool()) << "the bundled face, not a fallback";
    }
    for (const char *theme : {"sepia", "grey", "black", "white"}) {
        const QString shot = shots + "-" + theme + ".png";
        EXPECT_TRUE(QFile::exists(shot)) << shot.toStdString();
    }

    const ProgramRun second = run({"ready", "open *", "page", "look", "quit"});
    expectAllOk(second);
    const QJsonObject reopened = QJsonDocument::fromJson(second.detail("look").c_str()).object();
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        EXPECT_EQ(reopened["preferences"].toObject()[it.key()], it.value())
            << it.key().toStdString();
    EXPECT_EQ(reopened["family"].toString(), "Sorts Mill Goudy");
    EXPECT_TRUE(reopened["fontLoaded"].toBool());
    EXPECT_TRUE(reopened["place"].toObject()["shown"].toBool());
}

// A book whose styles name a face of their own keeps it until the reader picks a typeface in the
// window; the picked one then sets the book's text, the text settings say so, and their button
// brings the book's own face back.
TEST_F(ExecutableJourneyTest, APickedTypefaceSetsTheTextOfABookThatNamesItsOwnFace)
{
    std::string body = "<div style=\"font-family: 'DejaVu Sans', sans-serif\">";
    body += e2e::prose("Own face", 12) + "</div>";
    const QString book = write(
        "own-face.epub",
        e2e::epubOf("Own Face", "Ada Marlow",
                    {{.entry = "one.xhtml", .href = "one.xhtml", .title = "One", .body = body}}));
    const ProgramRun run = this->run(
        {"ready",
         "click library-welcome-import",
         "file " + book,
         "open *",
         "page",
         "look",
         "click reader-appearance",
         "wait reader-text-settings",
         "label reader-typeface-applies The book's own typefaces are kept",
         "click reader-typeface",
         "wait typeface-literata",
         "relaid typeface-literata fontFamily \"literata\"",
         "gone overlay-*-font",
         "label reader-typeface-applies Literata sets the book's text",
         "screenshot " + screenshots() + "/typeface-picked-over-own-face.png",
         "relaid reader-typeface-book bookTypeface true",
         "label reader-typeface-applies The book's own typefaces are kept",
         "quit"});
    expectAllOk(run);
    QList<QJsonObject> looks;
    for (const StepLine &line : run.steps) {
        if (line.step.startsWith("look") || line.step.startsWith("relaid"))
            looks.append(QJsonDocument::fromJson(line.detail.toUtf8()).object());
    }
    ASSERT_EQ(looks.size(), 3) << run.output.toStdString();
    const char *texts[] = {"DejaVu Sans", "Literata", "DejaVu Sans"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(looks[i]["text"].toString(), texts[i]);
        EXPECT_TRUE(looks[i]["place"].toObject()["shown"].toBool());
    }
    // The picked face is the page's own, not a fallback.
    EXPECT_EQ(looks[1]["family"].toString(), "Literata");
    EXPECT_TRUE(looks[1]["fontLoaded"].toBool());
}

// A right-to-left book in a window wide enough for two pages side by side: each spread shows
// text on both its pages, five spreads forwards and back again.
TEST_F(ExecutableJourneyTest, ARightToLeftBookShowsTextOnEverySpreadForwardsAndBack)
{
    const QString book = write("fanus.txt", e2e::persianText(400));
    QStringList script{"ready", "click library-welcome-import", "file " + book, "open *", "page",
                       "window 1920x1080", "spread"};
    for (int spread = 1; spread <= 5; ++spread) {
        script << "turn PgDown" << "spread";
        if (spread == 3)
            script << "screenshot " + screenshots() + "/rtl-spread-4-window-1920x1080.png";
    }
    for (int spread = 4; spread >= 0; --spread)
        script << "turn PgUp" << "spread";
    script << "quit";
    const ProgramRun run = this->run(script);
    expectAllOk(run);
    EXPECT_TRUE(QString::fromStdString(run.detail("window")).endsWith("x2"))
        << run.detail("window");
    QList<int> pages;
    for (const QJsonObject &state : run.states())
        pages.append(state["page"].toInt());
    EXPECT_EQ(pages, QList<int>({3, 5, 7, 9, 11, 9, 7, 5, 3, 1})) << run.output.toStdString();
}

} // namespace

namespace {

// What a reader does with the keyboard and the mouse in an open book, through the window; each
// case starts the program over a new home with the book imported and opened, and nothing else
// clicked.
struct ReadingCase
{
    const char *name;
    QStringList steps;
    std::function<void(const ProgramRun &)> check;
};

void PrintTo(const ReadingCase &reading, std::ostream *out)
{
    *out << reading.name;
}

// The page within the chapter after each "turn" step, the "state" before them first.
QList<int> pagesInChapter(const ProgramRun &run)
{
    QList<int> pages;
    for (const QJsonObject &state : run.states())
        pages.append(pageInChapter(state));
    return pages;
}

// Opens the search panel (the runtime cannot search: leaving it fails in the runtime) and leaves
// it by one way; the failure is shown, the panel is gone.
QStringList searchLeftBy(const QString &way)
{
    return {"key Ctrl+F", "wait overlay-*-search", way, "gone overlay-*-search"};
}

std::vector<ReadingCase> readingCases()
{
    std::vector<ReadingCase> cases;
    cases.push_back({"KeysTurnPagesWithoutAClick",
                     {"state", "turn Right", "turn Left", "turn PgDown", "turn PgUp", "turn Space",
                      "turn Shift+Space", "turn End", "turn Home", "key Ctrl+F",
                      "wait overlay-*-search", "quit"},
                     [](const ProgramRun &run) {
                         const QList<int> pages = pagesInChapter(run);
                         ASSERT_EQ(pages.size(), 9) << run.output.toStdString();
                         EXPECT_EQ(pages.mid(0, 7), (QList<int>{0, 1, 0, 1, 0, 1, 0}));
                         EXPECT_GT(pages[7], 1) << "End: the chapter's last page";
                         EXPECT_EQ(pages[8], 0) << "Home: the chapter's first page";
                         const QList<QJsonObject> states = run.states();
                         EXPECT_EQ(states[7]["chapterId"], states[0]["chapterId"]);
                     }});
    // Escape with the keyboard in the page: the contents from the toolbar, the search by its key.
    QStringList panels{
        "click reader-contents",    "wait overlay-*-toc",   "key Escape readerWebView",
        "gone overlay-*-toc",       "key Ctrl+F",           "wait overlay-*-search",
        "key Escape readerWebView", "gone overlay-*-search"};
    cases.push_back(
        {"EscapeClosesEachSidePanelFromThePage", panels << "quit", [](const ProgramRun &run) {
             const std::string escape = run.detail("key Escape");
             EXPECT_NE(escape.find("in readerWebView"), std::string::npos) << escape;
         }});
    // Leaving the search cancels it in the runtime, which answers every way of leaving.
    QStringList leaving;
    for (const char *way :
         {"click overlay-close", "key Escape", "click dialog-backdrop-0", "key Alt+Left"})
        leaving << searchLeftBy(way);
    cases.push_back({"TheSearchPanelClosesEveryWay",
                     leaving << "state"
                             << "quit",
                     [](const ProgramRun &run) {
                         // Every step above went through; the book is still open after all four.
                         ASSERT_EQ(run.states().size(), 1);
                         EXPECT_GE(run.states().first()["page"].toInt(), 1)
                             << run.output.toStdString();
                     }});
    // The driver's hands for text: typing into a field, the clipboard a copy fills, and a drag
    // of the mouse across a phrase drawn on the page.
    cases.push_back(
        {"TypedTextIsCopiedAndAPhraseOnThePageIsFoundToDragAcross",
         {"key Ctrl+F", "wait overlay-*-search", "type search-field <b>&amp;</b> نص 𝄞",
          "property search-field text", "key Ctrl+A search-field", "key Ctrl+C search-field",
          "clipboard", "click overlay-close", "gone overlay-*-search",
          "select the keeper climbed the winding stair", "quit"},
         [](const ProgramRun &run) {
             EXPECT_EQ(run.detail("property search-field text"), "<b>&amp;</b> نص 𝄞");
             EXPECT_EQ(run.detail("clipboard"), "<b>&amp;</b> نص 𝄞");
             const std::string dragged = run.detail("select");
             EXPECT_EQ(dragged.rfind("dragged from ", 0), 0U) << dragged;
         }});
    cases.push_back(
        {"ATappedPictureOpensTheViewerThatZoomsPansAndCloses",
         {"turn End", "turn Right", "tap-picture", "wait book-image-viewer",
          "property image imageSize", "property image source", "property image zoom",
          "wheel image 3", "property image zoom", "drag image 40 30", "property image pan",
          "screenshot " + ExecutableJourneyTest::screenshots() + "/image-viewer.png",
          "click book-image-close", "gone book-image-viewer", "quit"},
         [](const ProgramRun &run) {
             const std::string tapped = run.detail("tap-picture");
             ASSERT_EQ(tapped.rfind("tapped http://127.0.0.1:", 0), 0U) << tapped;
             EXPECT_NE(tapped.find("/figure.png"), std::string::npos) << tapped;
             EXPECT_EQ("tapped " + run.detail("property image source"), tapped);
             EXPECT_EQ(run.detail("property image imageSize"), "120x80");
             EXPECT_EQ(run.detail("property image zoom"), "1");
             const qsizetype wheel = [&] {
                 for (qsizetype i = 0; i < run.steps.size(); ++i)
                     if (run.steps[i].step.startsWith("wheel"))
                         return i;
                 return qsizetype(0);
             }();
             EXPECT_GT(std::stod(run.detail("property image zoom", wheel)), 1.5);
             EXPECT_EQ(run.detail("property image pan"), "40,30");
             // The picture is drawn where it was moved to, in its own colour.
             const QImage shot(ExecutableJourneyTest::screenshots() + "/image-viewer.png");
             ASSERT_FALSE(shot.isNull());
             const QColor middle = shot.pixelColor(shot.width() / 2 + 40, shot.height() / 2 + 30);
             EXPECT_EQ(middle, QColor(30, 90, 160)) << middle.name().toStdString();
         }});
    return cases;
}

class ReadingInTheWindowTest : public ExecutableJourneyTest,
                               public ::testing::WithParamInterface<ReadingCase>
{
};

TEST_P(ReadingInTheWindowTest, WorksBeforeAnyClickIntoThePage)
{
    const ReadingCase &reading = GetParam();
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    QStringList script{"ready", "click library-welcome-import", "file " + keeper, "open *", "page"};
    script << reading.steps;
    const ProgramRun done = run(script);
    expectAllOk(done);
    reading.check(done);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingInTheWindowTest, ::testing::ValuesIn(readingCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Real TrueType faces of one family for a reader to import (shipped with the PDF engine's
// package), and the places the reader keeps chosen and saved fonts in its home.
class FontImportJourneyTest : public ExecutableJourneyTest
{
protected:
    // Copies the faces into a folder of the home, as a reader's downloaded family.
    QString fontFolder(const QStringList &styles) const
    {
        const QString folder = home.path() + "/Fonts/Liberation";
        QDir().mkpath(folder);
        for (const QString &style : styles) {
            const QString name = "LiberationSans-" + style + ".ttf";
            QFile::copy(QStringLiteral(TESSIK_TEST_FONTS) + "/" + name, folder + "/" + name);
        }
        return folder;
    }

    // The open panel's file name field takes several files as quoted names.
    static QString files(const QStringList &paths)
    {
        return "file \"" + paths.join("\" \"") + "\"";
    }

    // Names of the files below every folder called `name` in the home.
    QStringList filesIn(const QString &name) const
    {
        QStringList found;
        QDirIterator folders(home.path(), {name}, QDir::Dirs, QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            QDirIterator inside(folders.next(), QDir::Files, QDirIterator::Subdirectories);
            while (inside.hasNext())
                found << QFileInfo(inside.next()).fileName();
        }
        return found;
    }

    QStringList openTypefaces() const
    {
        return textSettingsShown() + QStringList{"click reader-typeface", "click typeface-import"};
    }
};

// Too many files, then a regular and an italic with a file that is no font, the bold found in
// their folder, Import: the book is drawn in the imported face, the list shows the family, and
// the next start still uses it.
TEST_F(FontImportJourneyTest, ChosenFacesAreImportedAndDrawTheBook)
{
    const QString folder = fontFolder({"Regular", "Italic", "Bold"});
    const QString other = home.path() + "/Other";
    QDir().mkpath(other);
    QStringList many;
    for (int i = 0; i < 33; ++i) {
        many << QString("%1/font-%2.ttf").arg(other).arg(i);
        QFile file(many.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 33 files of 1.9 MB: past both the count and the total the picker takes.
        file.resize(1'900'000);
    }
    const QString markup = other + "/<b>Bad.ttf";
    {
        QFile file(markup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG\r\n\x1a\n not a font");
    }
    QStringList script = openTypefaces();
    script << files(many)
           << "label font-import-error The font file could not be selected. Try again."
           << "click font-import-choose"
           << files({folder + "/LiberationSans-Regular.ttf", folder + "/LiberationSans-Italic.ttf",
                     markup})
           << "label font-import-file-subtitle Ready to import"
           << "label font-import-family-0-title Liberation Sans"
           << "label font-import-family-0-subtitle Regular (400), Italic (400)"
           << "label font-import-issue-0 <b>Bad.ttf: It is not a TrueType or OpenType font."
           << "screenshot " + screenshots() + "/font-import.png"
           << "click font-import-folder"
           << "file " + folder
           << "label font-import-family-0-subtitle Regular (400), Italic (400), Regular (700)"
           << "click font-import-import"
           << "gone reader-font-import"
           << "laid fontFamily imported:"
           << "click reader-typeface"
           << "wait typeface-imported-0"
           << "screenshot " + screenshots() + "/typeface-list-imported.png"
           << "quit";
    const ProgramRun first = run(script);
    expectAllOk(first);
    const QJsonObject drawn = QJsonDocument::fromJson(first.detail("laid").c_str()).object();
    EXPECT_TRUE(drawn["fontLoaded"].toBool()) << "the imported face, not a fallback";
    EXPECT_TRUE(drawn["family"].toString().startsWith("tessik-imported"));
    EXPECT_TRUE(QFile::exists(screenshots() + "/font-import.png"));
    // Saved: the three faces once each; staged copies: none.
    EXPECT_EQ(filesIn("reader-fonts").size(), 3) << filesIn("reader-fonts").join(' ').toStdString();
    EXPECT_EQ(filesIn("font-picker"), QStringList());

    const ProgramRun second =
        run({"ready", "open *", "page", "laid fontFamily imported:", "click reader-appearance",
             "click reader-typeface", "wait typeface-imported-0", "quit"});
    expectAllOk(second);
}

// Quit with a checked selection in the panel: the next start reopens the book with the panel,
// and Import finishes it. A cancelled selection leaves no staged copy and no unused saved font.
TEST_F(FontImportJourneyTest, AnOpenSelectionIsFinishedAfterARestartAndCancelLeavesNothing)
{
    const QString folder = fontFolder({"Regular", "Italic", "Bold"});
    QStringList script = openTypefaces();
    script << files({folder + "/LiberationSans-Regular.ttf", folder + "/LiberationSans-Italic.ttf"})
           << "label font-import-file-subtitle Ready to import"
           << "quit";
    expectAllOk(run(script));
    EXPECT_EQ(filesIn("font-picker").size(), 3) << "two staged copies and the selection";

    const ProgramRun again =
        run({"ready", "label font-import-file-subtitle Ready to import",
             "label font-import-family-0-subtitle Regular (400), Italic (400)",
             "click font-import-import", "gone reader-font-import",
             "laid fontFamily imported:", "click reader-typeface", "click typeface-import",
             "file " + folder + "/LiberationSans-Bold.ttf",
             "label font-import-file-subtitle Ready to import", "click font-import-cancel",
             "gone reader-font-import", "gone typeface-progress", "quit"});
    expectAllOk(again);
    EXPECT_EQ(filesIn("font-picker"), QStringList());
    EXPECT_EQ(filesIn("reader-fonts").size(), 2);

    // Nothing is left to recover: the book is not opened by itself.
    const ProgramRun third = run({"ready", "books", "quit"});
    expectAllOk(third);
    EXPECT_EQ(filesIn("font-picker"), QStringList());
}

} // namespace
namespace {

// The colours highlights are drawn in over the page, as the frame draws them.
const QString kYellow = QStringLiteral("#cfaa2c");
const QString kGreen = QStringLiteral("#6f9b68");
const QString kBlue = QStringLiteral("#6d9fc9");
const QString kOrange = QStringLiteral("#dd8a3d");
const QString kPink = QStringLiteral("#d77b92");
const QHash<QString, QString> kColours{{"Yellows", kYellow},
                                       {"Greens", kGreen},
                                       {"Blues", kBlue},
                                       {"Oranges", kOrange},
                                       {"Pinks", kPink}};

// A phrase that runs across an emphasis, markup that is only text, a right-to-left paragraph,
// and enough prose to fill pages; the title holds a "/" as some do.
std::string lampsEpub()
{
    const std::string opening =
        "<p>At dusk the keeper <em>wound the great brass clock</em> and lit the lamp.</p>\n"
        "<p>The ledger said &lt;b&gt;&amp;amp;&lt;/b&gt; in its margin.</p>\n"
        "<p dir=\"rtl\" lang=\"ar\">\u0646\u0635 \u0639\u0631\u0628\u064a \u0642\u0635\u064a"
        "\u0631</p>\n";
    return e2e::epubOf(
        "Lamps / Ledgers", "Ada Marlow",
        {{"c1.xhtml", "c1.xhtml", "The Lamp Room", opening + e2e::prose("The lamp room", 20)},
         {"c2.xhtml", "c2.xhtml", "The Ledger", e2e::prose("The ledger", 10)}});
}

class HighlightJourneyTest : public ExecutableJourneyTest
{
protected:
    QStringList opened() const
    {
        const QString book = write("lamps.epub", lampsEpub());
        return {"ready", "click library-welcome-import", "file " + book, "open *", "page"};
    }
};

// A drag across words, one of them emphasised, shows the menu inside the window; each colour
// highlights or recolours the passage, the crossed colour takes the highlight away, and Copy puts
// the passage on the clipboard. A line at the page's foot keeps the whole menu in the window.
TEST_F(HighlightJourneyTest, ASelectionIsHighlightedRecolouredRemovedAndCopied)
{
    QStringList script = opened();
    script << "select keeper wound the great brass"
           << "wait selected-text-menu"
           << "within selected-text-menu"
           << "click selected-text-color-Yellows"
           << "highlights " + kYellow << "click selected-text-color-Greens"
           << "highlights " + kGreen << "click selected-text-color-Greens"
           << "highlights none"
           << "click selected-text-copy"
           << "clipboard"
           << "select-last-line"
           << "wait selected-text-menu"
           << "within selected-text-menu"
           << "click selected-text-color-Blues"
           << "highlights " + kBlue << "quit";
    const ProgramRun done = run(script);
    expectAllOk(done);
    for (qsizetype from : {qsizetype(0), qsizetype(15)}) {
        const std::string within = done.detail("within", from);
        EXPECT_EQ(within.rfind("inside ", 0), 0U) << within;
    }
    EXPECT_EQ(done.detail("clipboard"), "keeper wound the great brass");
    const std::string selected = done.detail("select keeper");
    EXPECT_EQ(selected.substr(selected.rfind(": ") + 2), "keeper wound the great brass");
}

// A note written in the editor is kept with its highlight: the drawer lists both, the highlight
// is drawn again after the text is laid out anew in a larger size, and the next start shows both.
// Markup in the note and in the passage is shown as the characters it is made of.
TEST_F(HighlightJourneyTest, AnAnnotatedPassageIsListedWithItsNoteAfterRelayoutAndRestart)
{
    const QString note = QStringLiteral("Ask <b>who</b> &amp; why <img src=x>");
    QStringList script = opened();
    script << "select said <b>&amp;</b> in its"
           << "click selected-text-annotate"
           << "wait highlight-note-input"
           << "type highlight-note-input " + note << "click highlight-editor-save"
           << "gone highlight-note-input"
           << "highlights " + kYellow
           // A tap ends the selection the editor was opened on; the bar shows on a later one.
           << "tap-until reader-highlights"
           << "click reader-highlights"
           << "shown reader-highlights-list"
           << "click reader-highlights-close"
           << "gone highlights-panel"
           << "tap-until reader-appearance"
           << "click reader-appearance"
           << "relaid reader-font-size-increase fontSize 19"
           << "highlights " + kYellow << "quit";
    const ProgramRun first = run(script);
    expectAllOk(first);
    const std::string listed = first.detail("shown reader-highlights-list");
    EXPECT_NE(listed.find("said <b>&amp;</b> in its"), std::string::npos) << listed;
    EXPECT_NE(listed.find(note.toStdString()), std::string::npos) << listed;

    const ProgramRun second =
        run({"ready", "open *", "page", "highlights " + kYellow, "click reader-highlights",
             "shown reader-highlights-list", "quit"});
    expectAllOk(second);
    EXPECT_EQ(second.detail("shown reader-highlights-list"), listed);
}

// Leaving the editor with an edited note asks first, whichever way it is left: Escape or Cancel
// (a window this wide shows the editor beside the page, without a handle to drag). "Keep editing"
// keeps the draft, "Discard changes" saves nothing. A note saved just before the window closes is
// there at the next start.
TEST_F(HighlightJourneyTest, AnEditedNoteIsKeptOrDiscardedOnlyAsTheReaderChooses)
{
    QStringList script = opened();
    script << "select keeper wound the great brass"
           << "click selected-text-annotate"
           << "type highlight-note-input Draft of a note";
    for (const QString &leave : {QStringLiteral("key Escape highlight-note-input"),
                                 QStringLiteral("click highlight-editor-cancel")})
        script << leave << "click discard-keep"
               << "gone discard-keep"
               << "property highlight-note-input plainText";
    script << "key Escape highlight-note-input"
           << "click discard-confirm"
           << "gone highlight-note-input"
           << "highlights none"
           << "select said <b>&amp;</b> in its"
           << "click selected-text-annotate"
           << "type highlight-note-input Saved at the last moment"
           << "click highlight-editor-save"
           << "quit";
    const ProgramRun first = run(script);
    expectAllOk(first);
    qsizetype drafts = 0;
    for (const StepLine &line : first.steps) {
        if (line.step.startsWith("property highlight-note-input")) {
            EXPECT_EQ(line.detail, "Draft of a note");
            ++drafts;
        }
    }
    EXPECT_EQ(drafts, 2);

    const ProgramRun second =
        run({"ready", "open *", "page", "highlights " + kYellow, "click reader-highlights",
             "shown reader-highlights-list", "quit"});
    expectAllOk(second);
    const std::string listed = second.detail("shown reader-highlights-list");
    EXPECT_NE(listed.find("said <b>&amp;</b> in its"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Saved at the last moment"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Draft of a note"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("keeper wound"), std::string::npos) << listed;
}

// The drawer counts each colour on its chips and shows only the chosen colour's highlights;
// its export is saved through the save panel under a name without the title's "/", as one page
// holding every passage as text.
TEST_F(HighlightJourneyTest, TheDrawerFiltersByColourAndExportsThroughTheSavePanel)
{
    const QString exported = home.path() + "/lamps-highlights.html";
    QStringList script = opened();
    script << "select keeper wound the great brass"
           << "click selected-text-color-Yellows"
           << "highlights " + kYellow << "select said <b>&amp;</b> in its"
           << "click selected-text-color-Greens"
           << "highlights " + kYellow + ", " + kGreen << "select The lamp room paragraph 1:"
           << "click selected-text-color-Greens"
           << "highlights " + kYellow + ", " + kGreen + ", " + kGreen
           // The bar may have hidden while selecting: tap until it shows.
           << "tap-until reader-highlights"
           << "click reader-highlights"
           << "label reader-highlights-count 3 highlights"
           << "property reader-highlight-filter-all text"
           << "property reader-highlight-filter-Greens text"
           << "property reader-highlight-filter-Yellows text"
           << "click reader-highlight-filter-Greens"
           << "shown reader-highlights-list"
           << "click reader-highlights-export"
           << "file " + exported << "quit";
    const ProgramRun done = run(script);
    expectAllOk(done);
    EXPECT_EQ(done.detail("property reader-highlight-filter-all"), "All  3");
    EXPECT_EQ(done.detail("property reader-highlight-filter-Greens"), "2");
    EXPECT_EQ(done.detail("property reader-highlight-filter-Yellows"), "1");
    const std::string greens = done.detail("shown reader-highlights-list");
    EXPECT_NE(greens.find("said <b>&amp;</b> in its"), std::string::npos) << greens;
    EXPECT_NE(greens.find("The lamp room paragraph 1:"), std::string::npos) << greens;
    EXPECT_EQ(greens.find("keeper wound"), std::string::npos) << greens;
    const std::string saved = done.detail("file " + exported);
    EXPECT_EQ(saved, (exported + " | suggested Lamps  Ledgers highlights.html").toStdString());
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved;
    const QString page = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(page.contains("said &lt;b&gt;&amp;amp;&lt;/b&gt; in its")) << page.toStdString();
    EXPECT_FALSE(page.contains("<script")) << page.toStdString();
}

// A phrase only in the last of three hundred sections, none of them opened but the first, is
// found from the search panel; its result shows the page that holds it.
TEST_F(HighlightJourneyTest, APhraseInTheUnopenedLastSectionIsFoundAndShown)
{
    std::vector<e2e::EpubChapter> chapters;
    for (int i = 1; i <= 300; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = std::string("s").append(number).append(".xhtml");
        std::string body = e2e::prose(std::string("Section ").append(number), 2);
        if (i == 300)
            body += "<p>Under the stair lay the <i>copper</i> lantern of Vell.</p>\n";
        chapters.push_back({name, name, std::string("Part ").append(number), body});
    }
    const QString book = write("many.epub", e2e::epubOf("Many Parts", "Ada Marlow", chapters));
    const ProgramRun done =
        run({"ready", "click library-welcome-import", "file " + book, "open *", "page",
             "key Ctrl+F", "wait overlay-*-search", "type search-field copper lantern of Vell",
             "key Return search-field", "wait search-result-0", "shown search-results",
             "click search-result-0", "chapter toc-299", "quit"});
    expectAllOk(done);
    const std::string listed = done.detail("shown search-results");
    EXPECT_NE(listed.find("copper lantern of Vell"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Part 300"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("search-result-1"), std::string::npos) << listed;
}

// The drawer's search finds a highlight by its note, and its card takes the reader to the
// chapter the passage is in, from either chapter to the other.
TEST_F(HighlightJourneyTest, TheDrawerSearchFindsNotesAndItsCardsJumpBetweenChapters)
{
    const auto annotate = [](const QString &phrase, const QString &note) {
        return QStringList{"select " + phrase,
                           "click selected-text-annotate",
                           "wait highlight-note-input",
                           "type highlight-note-input " + note,
                           "click highlight-editor-save",
                           "gone highlight-note-input",
                           "highlights " + kYellow};
    };
    const auto openFound = [](const QString &note, const QString &chapter) {
        return QStringList{"tap-until reader-highlights",
                           "click reader-highlights",
                           "type reader-highlights-search " + note,
                           "shown reader-highlights-list",
                           "click reader-highlight-open-*",
                           "gone highlights-panel",
                           "chapter " + chapter};
    };
    QStringList script = opened();
    script << annotate("keeper wound the great brass", "Lamp duty at dusk") << "key Ctrl+F"
           << "wait overlay-*-search"
           << "type search-field The ledger paragraph 3:"
           << "key Return search-field"
           << "wait search-result-0"
           << "click search-result-0"
           << "chapter toc-1"
           << "click overlay-close"
           << "gone overlay-*-search" << annotate("The ledger paragraph 3:", "Ledger entry checked")
           << openFound("LAMP DUTY", "toc-0") << openFound("ledger entry", "toc-1") << "quit";
    const ProgramRun done = run(script);
    expectAllOk(done);
    const std::string lamp = done.detail("shown reader-highlights-list");
    EXPECT_NE(lamp.find("Lamp duty at dusk"), std::string::npos) << lamp;
    EXPECT_EQ(lamp.find("Ledger entry checked"), std::string::npos) << lamp;
    qsizetype second = 0;
    for (qsizetype i = 0; i < done.steps.size(); ++i) {
        if (done.steps[i].step.startsWith("type reader-highlights-search ledger"))
            second = i;
    }
    ASSERT_GT(second, 0);
    const std::string ledger = done.detail("shown reader-highlights-list", second);
    EXPECT_NE(ledger.find("Ledger entry checked"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("The ledger paragraph 3:"), std::string::npos) << ledger;
    EXPECT_EQ(ledger.find("Lamp duty at dusk"), std::string::npos) << ledger;
}

// A note of 100,000 characters of markup, pasted into the editor, is saved, listed as the
// characters it is made of, and comes back whole into the editor after a restart.
TEST_F(HighlightJourneyTest, AHundredThousandCharacterNoteOfMarkupIsKeptAsText)
{
    const QString piece = QStringLiteral("<b>bold</b> &amp; <img src=x onerror=y()> ");
    QString note;
    while (note.size() < 100000)
        note += piece;
    note.truncate(100000);
    const QString notePath = home.path() + "/note.txt";
    {
        QFile file(notePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(note.toUtf8());
    }
    QStringList script = opened();
    script << "select keeper wound the great brass"
           << "click selected-text-annotate"
           << "wait highlight-note-input"
           << "paste highlight-note-input " + notePath << "click highlight-editor-save"
           << "gone highlight-note-input"
           << "highlights " + kYellow << "tap-until reader-highlights"
           << "click reader-highlights"
           << "shown reader-highlights-list"
           << "quit";
    const ProgramRun first = run(script);
    expectAllOk(first);
    EXPECT_EQ(first.detail("paste highlight-note-input"), "100000 characters");
    const std::string listed = first.detail("shown reader-highlights-list");
    EXPECT_NE(listed.find("<b>bold</b> &amp; <img src=x onerror=y()>"), std::string::npos)
        << listed.substr(0, 2000);

    const ProgramRun second =
        run({"ready", "open *", "page", "highlights " + kYellow,
             "select keeper wound the great brass", "click selected-text-annotate",
             "wait highlight-note-input", "property highlight-note-input plainText", "quit"});
    expectAllOk(second);
    EXPECT_TRUE(second.detail("property highlight-note-input") == note.toStdString())
        << "the note came back with "
        << QString::fromStdString(second.detail("property highlight-note-input")).size()
        << " characters";
}

// A book of real size (four hundred sections, about ten megabytes of text) is imported, opened
// and searched; a query typed while the first one still runs replaces it, and only the newer
// query's results are shown.
TEST_F(HighlightJourneyTest, ARealSizeBookIsSearchedAndANewerQueryReplacesARunningOne)
{
    std::vector<e2e::EpubChapter> chapters;
    for (int i = 1; i <= 400; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = std::string("part").append(number).append(".xhtml");
        std::string body = e2e::prose(std::string("Part ").append(number), 90);
        if (i == 400)
            body += "<p>Behind the last door hung the <em>pewter</em> bell of Orrin.</p>\n";
        chapters.push_back({name, name, std::string("Chapter ").append(number), body});
    }
    const QString book = write("large.epub", e2e::epubOf("Large Harbour", "Ada Marlow", chapters));
    ASSERT_GT(QFileInfo(book).size(), 0);
    const ProgramRun done =
        run({"ready", "click library-welcome-import", "file " + book, "settled", "open *", "page",
             "key Ctrl+F", "wait overlay-*-search", "type search-field the keeper climbed",
             "key Return search-field", "type search-field pewter bell of Orrin",
             "key Return search-field", "wait search-result-0", "label search-total 1 matches",
             "shown search-results", "click search-result-0", "chapter toc-399", "quit"});
    expectAllOk(done);
    EXPECT_EQ(done.detail("label search-total"), "1 matches");
    const std::string listed = done.detail("shown search-results");
    EXPECT_NE(listed.find("pewter bell of Orrin"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Chapter 400"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("keeper climbed"), std::string::npos) << listed;
}

// Keeps a definition for a passage in the reader database of `home`, as one saved earlier would
// be kept: the fixture of a definition the reader did not write in this run.
void keepDefinition(const QString &home, const QString &passage, const QJsonObject &definition)
{
    QString database;
    QDirIterator found(home, {"tessik-readerSQLite.db"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    if (found.hasNext())
        database = found.next();
    ASSERT_FALSE(database.isEmpty()) << "no reader database under " << home.toStdString();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    const char *sql = "INSERT INTO definitions (passage, definition, updated_at) VALUES (?, ?, ?)";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    const QByteArray key = passage.toUtf8();
    const QByteArray value = QJsonDocument(definition).toJson(QJsonDocument::Compact);
    sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, 1'750'000'000'000);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// A definition kept for a passage shows as a card in the editor of that passage; its translation,
// in Arabic, is laid out right to left. Edited and saved, the edit is what the editor shows when
// the highlight is opened again, also after a restart.
TEST_F(HighlightJourneyTest, AKeptDefinitionIsShownEditedAndKept)
{
    expectAllOk(run(opened() << "quit"));
    const QString arabic =
        QStringLiteral("\u0644\u0641\u0651 \u0627\u0644\u0633\u0627\u0639\u0629");
    keepDefinition(home.path(), "keeper wound the great brass",
                   {{"partOfSpeech", "phrase"},
                    {"translation", arabic},
                    {"translationLanguage", "ar"},
                    {"translationLanguageName", "Arabic"},
                    {"definition", "Turned the key of the clock."}});
    const QString edited = QStringLiteral("\u0644\u0641\u0651 \u0633\u0627\u0639\u0629 "
                                          "\u0627\u0644\u0645\u0646\u0627\u0631\u0629");
    const QStringList reopen{"select keeper wound the great brass", "click selected-text-annotate",
                             "wait generated-definition-card", "shown generated-definition-card"};
    const ProgramRun first =
        run(QStringList{"ready", "open *", "page"}
            << reopen << "property definition-card-translation layoutDirection"
            << "click highlight-definition-edit"
            << "type highlight-definition-translation " + edited << "click highlight-editor-save"
            << "gone highlight-note-input"
            << "highlights " + kYellow
            // A tap ends the selection the editor was opened on.
            << "tap-page"
            << "gone selected-text-menu" << reopen << "quit");
    expectAllOk(first);
    const std::string card = first.detail("shown generated-definition-card");
    EXPECT_NE(card.find(arabic.toStdString()), std::string::npos) << card;
    EXPECT_NE(card.find("Turned the key of the clock."), std::string::npos) << card;
    EXPECT_EQ(first.detail("property definition-card-translation"), "RightToLeft");
    const std::string again = first.detail("shown generated-definition-card", 10);
    EXPECT_NE(again.find(edited.toStdString()), std::string::npos) << again;

    const ProgramRun second =
        run(QStringList{"ready", "open *", "page", "highlights " + kYellow} << reopen << "quit");
    expectAllOk(second);
    const std::string kept = second.detail("shown generated-definition-card");
    EXPECT_NE(kept.find(edited.toStdString()), std::string::npos) << kept;
}

// On a PDF page the page's own menu acts on a selection of its text: Copy puts the passage on the
// clipboard, a colour highlights it, Annotate opens the editor; the bar's Highlights lists them
// by their page, also after a restart, when a tap on a highlight opens the editor too.
TEST_F(HighlightJourneyTest, APdfSelectionIsCopiedAndHighlightedFromThePagesOwnMenu)
{
    const QString pdf =
        write("tides.pdf", e2e::pdfDocument({"The lamp was lit at dusk", "The ships came in"}));
    const ProgramRun done = run({"ready",
                                 "click library-welcome-import",
                                 "file " + pdf,
                                 "open *",
                                 "page",
                                 "select The lamp",
                                 "tap-in-page .reader-pdf-menu button[title='Copy']",
                                 "clipboard",
                                 "select was lit at dusk",
                                 "tap-in-page .reader-pdf-menu button[title='Highlight yellow']",
                                 "select The lamp",
                                 "tap-in-page .reader-pdf-menu button[title='Annotate']",
                                 "wait highlight-note-input",
                                 "type highlight-note-input Lit by hand",
                                 "click highlight-editor-save",
                                 "gone highlight-note-input",
                                 "tap-in-page .reader-pdf-bar button[title='Highlights']",
                                 "wait highlights-panel",
                                 "shown reader-highlights-list",
                                 "quit"});
    expectAllOk(done);
    EXPECT_EQ(done.detail("clipboard"), "The lamp");
    const std::string listed = done.detail("shown reader-highlights-list");
    for (const char *part : {"was lit at dusk", "The lamp", "Lit by hand", "Page 1"})
        EXPECT_NE(listed.find(part), std::string::npos) << part << " in " << listed;

    // After a restart the highlights are drawn over the page again, and a tap on one opens the
    // editor.
    const ProgramRun again =
        run({"ready", "open *", "page", "tap-in-page .reader-pdf-marks .tessik-highlight",
             "wait highlight-note-input", "shown highlight-selected-passage",
             "click highlight-editor-cancel", "gone highlight-note-input",
             "tap-in-page .reader-pdf-bar button[title='Highlights']", "wait highlights-panel",
             "shown reader-highlights-list", "quit"});
    expectAllOk(again);
    const std::string tapped = again.detail("shown highlight-selected-passage");
    EXPECT_TRUE(tapped.find("The lamp") != std::string::npos ||
                tapped.find("was lit at dusk") != std::string::npos)
        << tapped;
    EXPECT_EQ(again.detail("shown reader-highlights-list"), listed);
}

// Pictures for a person, of the real window: a highlight of each colour drawn on the page with
// the menu over one of them, then the editor open on it with a note (at this width the editor
// covers the page).
TEST_F(HighlightJourneyTest, PictureOfFiveColoursAndTheOpenEditor)
{
    const QString picture = screenshots() + "/highlights-five-colours.png";
    const QString editor = screenshots() + "/highlights-five-colours-editor.png";
    QFile::remove(picture);
    QFile::remove(editor);
    QStringList script = opened();
    const std::pair<const char *, const char *> marked[] = {
        {"keeper wound the great brass", "Yellows"}, {"said <b>&amp;</b> in its", "Greens"},
        {"The lamp room paragraph 1:", "Blues"},     {"The lamp room paragraph 2:", "Oranges"},
        {"The lamp room paragraph 3:", "Pinks"},
    };
    QStringList drawn;
    for (const auto &[phrase, category] : marked) {
        drawn << QString(kColours.value(category));
        script << QString("select ") + phrase << QString("click selected-text-color-") + category
               << "highlights " + drawn.join(", ");
    }
    script << "select The lamp room paragraph 2:"
           << "wait selected-text-menu"
           << "screenshot " + picture << "click selected-text-annotate"
           << "wait highlight-note-input"
           << "type highlight-note-input Lit before the second bell."
           << "screenshot " + editor << "quit";
    expectAllOk(run(script));
    for (const QString &shot : {picture, editor})
        EXPECT_FALSE(QImage(shot).isNull()) << shot.toStdString();
}

} // namespace
