// Linked book folders through the real executable offscreen, driven by its test script the way a
// person uses the window: a folder of books in nested folders chosen in Settings shows its books
// in the library with their titles and covers (a PDF opens where it lies), and choosing it
// again after changes on disk brings in the added books, keeps the renamed one and marks the
// deleted one "File missing". Beside that: a shelf of three hundred books growing in the
// library while it is scanned, books moved (within a folder or between two) or a folder renamed
// on disk keeping their reading, a subfolder the user may not read passed by, removing and
// linking a folder again, a file the user may not read, and nothing outside the folder read by
// the scan or served by the page server.
#include "sample_books.h"
#include "scripted_run_checks.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRunMs = 120000;

class BookFoldersJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelf = home.path() + "/Shelf";
        write("A/keeper.epub", e2e::journeyEpub());
        write("A/B/second.epub",
              e2e::epubOf("Second Light", "Ann Author",
                          {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("First words.", 3)}}));
        write("paper.pdf", e2e::pdfDocument({"A page of paper"}, "/Title (Paper Moon)"));
        write("broken.epub", "PK this is no archive");
        write(".hidden/secret.epub", e2e::journeyEpub());
        ASSERT_EQ(::symlink(QFile::encodeName(shelf).constData(),
                            QFile::encodeName(shelf + "/A/loop").constData()),
                  0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(shelf + "/x.epub").constData(), 0600), 0);
    }

    void write(const QString &relative, const std::string &bytes) const
    {
        const QString path = shelf + "/" + relative;
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(bytes));
    }

    // `asUser`: without the right to read what its permissions refuse, as a user runs it (root's
    // capabilities to override them dropped).
    e2e::ProgramRun run(const QStringList &script, bool asUser = false) const
    {
        const QString program = QStringLiteral(TESSIK_READER_EXE);
        const bool dropping = asUser && ::geteuid() == 0;
        const QString caps = QStringLiteral("-dac_override,-dac_read_search");
        e2e::ProgramRun done =
            dropping
                ? e2e::runScripted(QStringLiteral("setpriv"), home.path(), script, kRunMs,
                                   {"--inh-caps=" + caps, "--bounding-set=" + caps, "--", program})
                : e2e::runScripted(program, home.path(), script, kRunMs);
        e2e::expectEndedWell(done, "executable");
        return done;
    }

    // Chooses the shelf in Settings and goes back to the library once the folder is listed.
    QStringList chooseShelf() const { return chooseFolder(shelf); }

    static QStringList chooseFolder(const QString &folder)
    {
        return {"click app-settings-button", "click book-folders-choose", "file " + folder,
                // The buttons come back once the folder is scanned and the list read again.
                "property book-folders-choose enabled true", "wait book-folder-row",
                "click app-settings-back"};
    }

    // Pulls the library down and waits for the rescan it starts to end.
    static QStringList pull()
    {
        return {"drag library-grid 0 200", "seen library-refresh-indicator",
                "gone library-refresh-indicator"};
    }

    // Reads two pages into `title` and bookmarks the page reached, then goes back to the
    // library; the run's last state is that place. The library is listed first, as a person
    // sees it before choosing a book.
    static QStringList readAndBookmark(const QString &title)
    {
        return {"books",
                "open " + title,
                "page",
                "state",
                "turn PgDown",
                "turn PgDown",
                "click reader-bookmark",
                "property reader-bookmark checked true",
                "key-until library Alt+Left workspace"};
    }

    // Opens `title` where it was left and waits for `bookmarks` in its contents: a bookmark's
    // row, or the empty list. The reader's controls may start hidden; a tap shows them.
    static QStringList readBack(const QString &title, const QString &bookmarks)
    {
        return {"books",
                "open " + title,
                "page",
                "state",
                "tap-until reader-contents",
                "click reader-contents",
                "click contents-tab-bookmarks",
                "wait " + bookmarks,
                "click overlay-close",
                "gone overlay-*-toc",
                "key-until library Alt+Left workspace"};
    }

    // A run that pulls the library down and opens the bookmarked book where it was left.
    static QStringList pullAndReadTheKeeperBack()
    {
        QStringList script{"ready"};
        script << pull() << "books"
               << "shown library-grid" << readBack("The Keeper of the Light", "bookmark-row-*")
               << "quit";
        return script;
    }

    // The books a "books" step listed, in title order: the same books whatever their order.
    static std::string sortedBooks(const std::string &books)
    {
        const QString text = QString::fromStdString(books);
        QStringList titles = text.mid(text.indexOf(u':') + 2).split(QStringLiteral(" | "));
        titles.sort();
        return (text.left(text.indexOf(u':')) + ": " + titles.join(QStringLiteral(" | ")))
            .toStdString();
    }

    // The detail of the last step that starts with `step`.
    static std::string lastDetail(const e2e::ProgramRun &done, const QString &step)
    {
        for (qsizetype i = done.steps.size() - 1; i >= 0; --i) {
            if (done.steps[i].step.startsWith(step))
                return done.steps[i].detail.toStdString();
        }
        return "(no step " + step.toStdString() + ")";
    }

    static std::string lastBlock(const e2e::ProgramRun &done)
    {
        const QList<QJsonObject> states = done.states();
        return states.isEmpty() ? "" : states.last().value("lastBlockId").toString().toStdString();
    }

    static std::string openingBlock(const e2e::ProgramRun &done)
    {
        const QList<QJsonObject> states = done.states();
        return states.isEmpty() ? "" : states.first().value("lastBlockId").toString().toStdString();
    }

    static QString shot(const QString &name)
    {
        return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/" + name;
    }

    QTemporaryDir home;
    QString shelf;
};

TEST_F(BookFoldersJourneyTest, AChosenFolderShowsItsBooksAndFollowsChangesOnDisk)
{
    QStringList first{"ready"};
    first << chooseShelf() << "books"
          << "screenshot " + shot("linked-library.png") << "open Paper Moon"
          << "page"
          << "quit";
    const e2e::ProgramRun chosen = run(first);
    const std::string books = chosen.detail("books");
    for (const char *title : {"The Keeper of the Light", "Second Light", "Paper Moon", "broken"})
        EXPECT_NE(books.find(title), std::string::npos) << title << " in " << books;
    EXPECT_EQ(books.find("secret"), std::string::npos) << books;
    EXPECT_NE(chosen.detail("page").find("pdf pages drawn: 1"), std::string::npos)
        << "a linked PDF is read where it lies: " << chosen.detail("page");
    EXPECT_TRUE(QFile::exists(home.path() + "/Shelf/A/keeper.epub")) << "books stay in place";

    ASSERT_TRUE(QFile::rename(shelf + "/A/keeper.epub", shelf + "/A/renamed.epub"));
    ASSERT_TRUE(QFile::remove(shelf + "/paper.pdf"));
    write("A/B/third.epub",
          e2e::epubOf("Third Wave", "Bo Writer",
                      {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Third words.", 3)}}));
    QStringList second{"ready"};
    second << chooseShelf() << "books"
           << "wait library-cover-missing"
           << "quit";
    const std::string after = run(second).detail("books");
    for (const char *title :
         {"The Keeper of the Light", "Second Light", "Paper Moon", "Third Wave"})
        EXPECT_NE(after.find(title), std::string::npos) << title << " in " << after;
    EXPECT_EQ(after.find("renamed"), std::string::npos) << "the renamed book keeps its record";
}

// A linked EPUB is read in place: its text is kept at the first open, its file stays where it
// lies; one rewritten on disk after the scan is refused with a request to refresh.
TEST_F(BookFoldersJourneyTest, ALinkedEpubOpensInPlaceAndARewrittenOneAsksForARefresh)
{
    QStringList first{"ready"};
    first << chooseShelf() << "quit";
    run(first);
    // The opening view, once shown, leaves when the book is open and laid out.
    const e2e::ProgramRun opened =
        run({"ready", "open Second Light", "wait book-opening", "gone book-opening", "state",
             "screenshot " + shot("linked-epub.png"), "quit"});
    EXPECT_NE(opened.detail("state").find("\"page\":1"), std::string::npos)
        << "a linked EPUB opens at its first page: " << opened.detail("state");
    EXPECT_TRUE(QDir(home.path()).exists("data/tessik-reader/documents/tessik-reader-books"))
        << "its text is kept as for an import";
    EXPECT_TRUE(QFile::exists(shelf + "/A/B/second.epub")) << "the book stays in place";

    write("A/keeper.epub",
          e2e::epubOf("The Keeper of the Light", "Ann Author",
                      {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Rewritten words.", 3)}}));
    const e2e::ProgramRun refused =
        run({"ready", "open The Keeper of the Light", "shown halvo-error", "quit"});
    EXPECT_NE(refused.detail("shown halvo-error")
                  .find("Book changed during preparation. Refresh its folder to read it again."),
              std::string::npos)
        << refused.detail("shown halvo-error");
}

// Pulling the library down rescans the linked folder: books added on disk appear and deleted
// ones show "File missing". No rescan runs at start, so the marks come from the pull. A pull
// that finds nothing changed leaves the library's page as it was built.
TEST_F(BookFoldersJourneyTest, PullingTheLibraryDownPicksUpChangesOnDisk)
{
    QStringList first{"ready"};
    first << chooseShelf() << "books"
          << "quit";
    const std::string before = run(first).detail("books");
    EXPECT_EQ(before.find("Third Wave"), std::string::npos) << before;

    ASSERT_TRUE(QFile::remove(shelf + "/paper.pdf"));
    write("A/B/third.epub",
          e2e::epubOf("Third Wave", "Bo Writer",
                      {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Third words.", 3)}}));
    // The library is listed before the pull, as a person sees it before pulling.
    const e2e::ProgramRun pulled = run({"ready", "books", "drag library-grid 0 200",
                                        "wait library-cover-missing", "books", "quit"});
    const std::string after = pulled.detail("books", 3);
    for (const char *title : {"Third Wave", "Paper Moon", "Second Light"})
        EXPECT_NE(after.find(title), std::string::npos) << title << " in " << after;

    QStringList unchanged{"ready", "books", "keep library-grid"};
    unchanged << pull() << "same library-grid"
              << "books"
              << "quit";
    const e2e::ProgramRun again = run(unchanged);
    EXPECT_EQ(again.detail("books", 6), again.detail("books")) << "the same books after the pull";
}

// Three hundred books in nested folders, copies of a real guide among them, added through the
// library's own button: the library's count grows batch by batch while the scan runs, and the
// books show by their titles, a broken one by its file name. A loop and a FIFO end nothing.
TEST_F(BookFoldersJourneyTest, AThreeHundredBookShelfGrowsInTheLibraryAsItIsScanned)
{
    const QString guide =
        QStringLiteral("/usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub");
    QFile guideFile(guide);
    ASSERT_TRUE(guideFile.open(QIODevice::ReadOnly))
        << "scripts/install-deps installs " << guide.toStdString();
    const std::string guideBytes = guideFile.readAll().toStdString();
    QDir(shelf).removeRecursively();
    struct Copies
    {
        int count;
        std::function<std::pair<QString, std::string>(int)> book; // its path and bytes
    };
    const auto number = [](int i) { return QString::number(i).rightJustified(3, '0'); };
    const std::vector<Copies> copies{
        {5,
         [&](int i) {
             return std::pair{QString("Guides/%1/guide-%2.epub").arg(i % 2).arg(i), guideBytes};
         }},
        {100,
         [&](int i) {
             const std::string title = "Copied Tale " + number(i).toStdString();
             return std::pair{
                 QString("Tales/%1/%2/tale-%3.epub").arg(i % 5).arg(i % 3).arg(number(i)),
                 e2e::epubOf(title, "Tale Writer",
                             {{"c1.xhtml", "c1.xhtml", "One", e2e::prose(title + " begins.", 2)}})};
         }},
        {95,
         [&](int i) {
             return std::pair{QString("Papers/%1/paper-%2.pdf").arg(i % 4).arg(number(i)),
                              e2e::pdfDocument({"Paper page " + number(i).toStdString()},
                                               "/Title (Paper Copy " + number(i).toStdString() +
                                                   ") /Author (Pdf Maker)")};
         }},
        {99,
         [&](int i) {
             return std::pair{QString("Notes/%1/note-%2.txt").arg(i % 6).arg(number(i)),
                              "Note number " + number(i).toStdString() + ".\n"};
         }},
        {1, [](int) {
             return std::pair{QString("Odd/broken.epub"), std::string("PK no zip")};
         }}};
    for (const Copies &kind : copies) {
        for (int i = 0; i < kind.count; ++i) {
            const auto [path, bytes] = kind.book(i);
            write(path, bytes);
        }
    }
    ASSERT_EQ(::symlink(QFile::encodeName(shelf).constData(),
                        QFile::encodeName(shelf + "/Tales/0/loop").constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(shelf + "/Odd/x.epub").constData(), 0600), 0);

    const e2e::ProgramRun scanned = run({"ready",
                                         "click library-welcome-folder",
                                         "file " + shelf,
                                         "library-total 300",
                                         "books",
                                         "label page-controls-label Page 1 of 5",
                                         "type library-search Ubuntu Packaging",
                                         "key Return",
                                         "books",
                                         "type library-search broken",
                                         "key Return",
                                         "books",
                                         "type library-search Paper Copy 09",
                                         "key Return",
                                         "books",
                                         "click library-view-list",
                                         "wait library-list",
                                         "shown library-list",
                                         "screenshot " + shot("linked-library-300.png"),
                                         "quit"});
    const std::string totals = scanned.detail("library-total");
    QList<int> counts;
    for (const QString &count : QString::fromStdString(totals).split(", "))
        counts << count.toInt();
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(),
                            [](int count) { return count > 0 && count < 300; }))
        << "the count grows while the scan runs: " << totals;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << totals;
    // The first page of the library holds 60 books.
    EXPECT_EQ(scanned.detail("books").rfind("60: ", 0), 0u) << scanned.detail("books");
    // The books found by each search, after the steps before it.
    EXPECT_EQ(scanned.detail("books", 7),
              "5: Ubuntu Packaging Guide | Ubuntu Packaging Guide | Ubuntu Packaging Guide | "
              "Ubuntu Packaging Guide | Ubuntu Packaging Guide");
    EXPECT_EQ(scanned.detail("books", 9), "1: broken");
    // The last five PDFs, each with the title and author its document gives.
    EXPECT_EQ(scanned.detail("books", 12).rfind("5: ", 0), 0u) << scanned.detail("books", 12);
    const std::string papers = scanned.detail("shown library-list");
    for (const char *shown : {"Paper Copy 090", "Paper Copy 094", "Pdf Maker", "1 pages"})
        EXPECT_NE(papers.find(shown), std::string::npos) << shown << " in " << papers;
}

// A book moved into a subfolder on disk is found again by its content at the next pull: the
// same record, with its place and its bookmark, and no second copy of it.
TEST_F(BookFoldersJourneyTest, ABookMovedIntoASubfolderKeepsItsPlaceAndBookmark)
{
    QStringList first{"ready"};
    first << chooseShelf() << readAndBookmark("The Keeper of the Light") << "books"
          << "quit";
    const e2e::ProgramRun read = run(first);
    const std::string left = lastBlock(read);
    ASSERT_NE(left, openingBlock(read)) << "two pages were read\n" << read.output.toStdString();

    ASSERT_TRUE(QDir().mkpath(shelf + "/A/B/deeper"));
    ASSERT_TRUE(QFile::rename(shelf + "/A/keeper.epub", shelf + "/A/B/deeper/keeper.epub"));
    const e2e::ProgramRun moved = run(pullAndReadTheKeeperBack());
    EXPECT_EQ(sortedBooks(moved.detail("books")), sortedBooks(lastDetail(read, "books")))
        << "the same books, none twice";
    EXPECT_EQ(moved.detail("shown library-grid").find("File missing"), std::string::npos)
        << moved.detail("shown library-grid");
    EXPECT_EQ(lastBlock(moved), left) << "the moved book opens where it was left";
}

// A subfolder the user may not read is passed by: the pull brings in what changed elsewhere (a
// book deleted on disk shows "File missing"), the books behind the closed door stay as they
// were, and the folder's row in Settings names the subfolder.
TEST_F(BookFoldersJourneyTest, AnUnreadableSubfolderIsPassedByAndNamedInSettings)
{
    for (int i = 0; i < 30; ++i)
        write(QString("Many/note-%1.txt").arg(i), "A note.\n");
    write("Many/Closed/inside.txt", "Behind a closed door.\n");
    QStringList first{"ready"};
    first << chooseShelf() << "books"
          << "quit";
    const e2e::ProgramRun linked = run(first);

    const QByteArray closed = QFile::encodeName(shelf + "/Many/Closed");
    ASSERT_EQ(::chmod(closed.constData(), 0), 0);
    ASSERT_TRUE(QFile::remove(shelf + "/paper.pdf"));
    QStringList second{"ready"};
    second << pull() << "books"
           << "wait library-cover-missing"
           << "shown library-grid"
           << "click app-settings-button"
           << "label book-folder-notice could not be read"
           << "quit";
    const e2e::ProgramRun passed = run(second, true);
    ::chmod(closed.constData(), 0755);
    EXPECT_EQ(sortedBooks(passed.detail("books")), sortedBooks(linked.detail("books")))
        << "every book is kept";
    const QString grid = QString::fromStdString(passed.detail("shown library-grid"));
    EXPECT_EQ(grid.count("File missing"), 1) << "only the deleted book: " << grid.toStdString();
    EXPECT_EQ(passed.detail("label book-folder-notice"), "1 folder could not be read: Many/Closed");
}

// Two linked folders: the first chosen again after a book was added to it brings that book in,
// and a book moved from the second into the first keeps its place and bookmark.
TEST_F(BookFoldersJourneyTest, TwoFoldersChosenAgainAndABookMovedBetweenThem)
{
    const QString first = shelf;
    const QString second = home.path() + "/Second";
    ASSERT_TRUE(QDir().mkpath(second));
    ASSERT_TRUE(QFile::rename(shelf + "/A/keeper.epub", second + "/keeper.epub"));
    QStringList linking{"ready"};
    linking << chooseFolder(first) << chooseFolder(second)
            << readAndBookmark("The Keeper of the Light") << "books"
            << "quit";
    const e2e::ProgramRun read = run(linking);
    const std::string left = lastBlock(read);
    ASSERT_NE(left, openingBlock(read)) << "two pages were read\n" << read.output.toStdString();

    write("A/third.epub",
          e2e::epubOf("Third Wave", "Bo Writer",
                      {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Third words.", 3)}}));
    QStringList again{"ready"};
    again << chooseFolder(first) << "books"
          << "quit";
    const std::string books = run(again).detail("books");
    EXPECT_NE(books.find("Third Wave"), std::string::npos) << books;

    ASSERT_TRUE(QFile::rename(second + "/keeper.epub", first + "/keeper.epub"));
    const e2e::ProgramRun after = run(pullAndReadTheKeeperBack());
    EXPECT_EQ(sortedBooks(after.detail("books")), sortedBooks(books)) << "none twice";
    EXPECT_EQ(after.detail("shown library-grid").find("File missing"), std::string::npos)
        << after.detail("shown library-grid");
    EXPECT_EQ(lastBlock(after), left) << "the moved book opens where it was left";
}

// Two copies of one file in the linked folder, one of them read and bookmarked: the backup holds
// every book, and a fresh home that links the same folder gets each copy back.
TEST_F(BookFoldersJourneyTest, EveryCopyOfOneFileComesBackFromABackup)
{
    write("Copy/keeper-copy.epub", e2e::journeyEpub());
    const QString backup = home.path() + "/reading.json";
    QStringList saving{"ready"};
    saving << chooseShelf() << readAndBookmark("The Keeper of the Light")
           << "click app-settings-button"
           << "click app-settings-backup-export"
           << "file " + backup << "label app-settings-backup-message Saved"
           << "quit";
    const e2e::ProgramRun saved = run(saving);
    EXPECT_EQ(saved.detail("label app-settings-backup-message"),
              "Saved 5 books with 1 bookmark and 0 highlights.");
    ASSERT_TRUE(QFile::exists(backup));

    QTemporaryDir fresh;
    QStringList restoring{"ready"};
    restoring << chooseShelf() << "click app-settings-button"
              << "click app-settings-backup-import"
              << "file " + backup << "label app-settings-backup-message Restored"
              << "quit";
    const e2e::ProgramRun restored =
        e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), fresh.path(), restoring, kRunMs);
    e2e::expectEndedWell(restored, "executable");
    EXPECT_EQ(restored.detail("label app-settings-backup-message"),
              "Restored 5 books; 0 more come back when their files are imported.");
}

// A folder copied from a system that wrote Latin-1: its own name and its books' names hold
// bytes that are no UTF-8. Chosen in the panel as the panel shows it (with U+FFFD), it is
// linked, and books whose names differ only in those bytes show and open, each from its own
// file: two EPUBs prepared at their first open and a text read over the page server.
TEST_F(BookFoldersJourneyTest, AFolderWhoseNamesAreNoUtf8IsLinkedAndRead)
{
    const QByteArray latin = QFile::encodeName(home.path()) + "/\xC9tag\xE8re";
    // QTemporaryDir lists names as text and so could not remove these.
    const std::shared_ptr<void> removed(
        nullptr, [&](void *) { std::filesystem::remove_all(latin.toStdString()); });
    std::string oddNotes;
    for (int line = 0; line < 40; ++line)
        oddNotes += "The keeper wrote the names of the ships into the heavy log at night.\n\n";
    const std::vector<std::pair<QByteArray, std::string>> books = {
        {"caf\xE9.epub",
         e2e::epubOf("Latin Acute", "Ann Author",
                     {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Acute words.", 3)}})},
        {"caf\xE8.epub",
         e2e::epubOf("Latin Grave", "Bo Writer",
                     {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Grave words.", 3)}})},
        {"notes\xFF.txt", "Notes of the odd byte.\n\n" + oddNotes},
    };
    std::filesystem::create_directories(latin.toStdString());
    for (const auto &[name, bytes] : books)
        std::ofstream((latin + "/" + name).toStdString(), std::ios::binary) << bytes;

    const QString shown = home.path() + QStringLiteral("/\uFFFDtag\uFFFDre");
    QStringList script{"ready",
                       "click app-settings-button",
                       "click book-folders-choose",
                       "file " + shown,
                       "property book-folders-choose enabled true",
                       "wait book-folder-row",
                       "shown book-folders",
                       "click app-settings-back",
                       "books"};
    for (const QString &title : {QStringLiteral("Latin Acute"), QStringLiteral("Latin Grave"),
                                 QStringLiteral("notes\uFFFD")})
        script << "open " + title << "page"
               << "key-until library Alt+Left workspace";
    script << "quit";
    const e2e::ProgramRun done = run(script);
    const std::string folders = done.detail("shown book-folders");
    EXPECT_NE(folders.find("\xEF\xBF\xBDtag\xEF\xBF\xBDre"), std::string::npos) << folders;
    const std::string listed = done.detail("books");
    for (const char *title : {"Latin Acute", "Latin Grave", "notes\xEF\xBF\xBD"})
        EXPECT_NE(listed.find(title), std::string::npos) << title << " in " << listed;
    std::vector<std::string> pages;
    for (const e2e::StepLine &step : done.steps) {
        if (step.step == QLatin1String("page"))
            pages.push_back(step.detail.toStdString());
    }
    ASSERT_EQ(pages.size(), 3u) << done.output.toStdString();
    const char *words[] = {"Acute words.", "Grave words.", "Notes of the odd byte."};
    for (std::size_t index = 0; index < pages.size(); ++index)
        EXPECT_NE(pages[index].find(words[index]), std::string::npos) << pages[index];
}

class RenamedAwayTest : public BookFoldersJourneyTest, public ::testing::WithParamInterface<bool>
{
};

// The linked folder renamed on disk: Settings shows it unavailable (its books "File missing"
// once a pull has looked), and choosing it at its new place brings its books back with their
// place and bookmark, no book twice, whether a pull came first or not. The old entry stays,
// unavailable, until it is removed, which takes no book with it.
TEST_P(RenamedAwayTest, ChoosingTheFolderAtItsNewPlaceRestoresItsBooks)
{
    const bool pulledFirst = GetParam();
    QStringList first{"ready"};
    first << chooseShelf() << readAndBookmark("The Keeper of the Light") << "books"
          << "quit";
    const e2e::ProgramRun read = run(first);
    const std::string place = lastBlock(read);
    ASSERT_NE(place, openingBlock(read)) << read.output.toStdString();

    const QString moved = home.path() + "/Shelf moved";
    ASSERT_TRUE(QDir().rename(shelf, moved));
    QStringList second{"ready"};
    if (pulledFirst)
        second << pull() << "wait library-cover-missing";
    second << "click app-settings-button"
           << "label book-folder-location Folder access is unavailable. Choose this folder again "
              "to restore access."
           << "click book-folders-choose"
           << "file " + moved << "property book-folders-choose enabled true"
           << "shown book-folders"
           << "click app-settings-back"
           << "books"
           << "shown library-grid" << readBack("The Keeper of the Light", "bookmark-row-*")
           << "click app-settings-button"
           << "click book-folder-remove"
           << "shown remove-folder*"
           << "click remove-folder-confirm"
           << "gone overlay-*-remove-folder"
           // The list read again begins with the folder at its new place.
           << "label book-folder-location Shelf moved"
           << "shown book-folders"
           << "click app-settings-back"
           << "books"
           << "quit";
    const e2e::ProgramRun chosen = run(second);
    const std::string both = chosen.detail("shown book-folders");
    EXPECT_NE(both.find("Shelf moved"), std::string::npos) << both;
    EXPECT_NE(both.find("Folder access is unavailable."), std::string::npos)
        << "the old entry stays: " << both;
    const std::string before = sortedBooks(lastDetail(read, "books"));
    EXPECT_EQ(sortedBooks(chosen.detail("books")), before) << "the same books, none twice";
    EXPECT_EQ(chosen.detail("shown library-grid").find("File missing"), std::string::npos)
        << chosen.detail("shown library-grid");
    EXPECT_EQ(lastBlock(chosen), place) << "the book opens where it was left";
    const std::string left = lastDetail(chosen, "shown book-folders");
    EXPECT_EQ(left.find("unavailable"), std::string::npos) << left;
    EXPECT_NE(left.find("Shelf moved"), std::string::npos) << left;
    EXPECT_EQ(sortedBooks(lastDetail(chosen, "books")), before)
        << "removing the old entry removes no book";
}

INSTANTIATE_TEST_SUITE_P(Ways, RenamedAwayTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AfterAPull" : "AtOnce");
                         });

class RemovedFolderTest : public BookFoldersJourneyTest, public ::testing::WithParamInterface<bool>
{
};

// A folder removed in Settings takes its books out of the library; linked again, its books come
// back with their place and bookmark when the reading data was kept, from the start without a
// bookmark when "Also delete reading data" was ticked.
TEST_P(RemovedFolderTest, LinkingItAgainBringsBackWhatTheRemovalKept)
{
    const bool deleteReadingData = GetParam();
    QStringList script{"ready"};
    script << chooseShelf() << readAndBookmark("The Keeper of the Light") << "books"
           << "click app-settings-button"
           << "click book-folder-remove"
           << "shown remove-folder*";
    if (deleteReadingData) {
        script << "click remove-folder-delete-data"
               << "property remove-folder-delete-data checked true";
    }
    script << "click remove-folder-confirm"
           << "gone overlay-*-remove-folder"
           << "property book-folders-choose enabled true"
           << "click app-settings-back"
           << "wait library-welcome";
    script << chooseShelf() << "books"
           << readBack("The Keeper of the Light",
                       deleteReadingData ? "contents-bookmarks-empty" : "bookmark-row-*")
           << "quit";
    const e2e::ProgramRun done = run(script);
    const QList<QJsonObject> states = done.states();
    ASSERT_EQ(states.size(), 4) << done.output.toStdString();
    const auto block = [&states](int i) {
        return states[i].value("lastBlockId").toString().toStdString();
    };
    ASSERT_NE(block(2), block(0)) << "two pages were read";
    EXPECT_EQ(block(3), deleteReadingData ? block(0) : block(2));
    EXPECT_NE(done.detail("shown remove-folder")
                  .find("Remove \u2068Shelf\u2069 from the library? Source "
                        "book files are kept."),
              std::string::npos)
        << done.detail("shown remove-folder");
    // The books listed after reading, and after linking the folder again.
    const auto emptied = std::find_if(done.steps.begin(), done.steps.end(), [](const auto &line) {
        return line.step == QLatin1String("wait library-welcome");
    });
    ASSERT_NE(emptied, done.steps.end()) << done.output.toStdString();
    EXPECT_EQ(sortedBooks(done.detail("books", emptied - done.steps.begin())),
              sortedBooks(done.detail("books", 16)))
        << "the same books again";
    EXPECT_TRUE(QFile::exists(shelf + "/A/keeper.epub")) << "the book files stay";
}

INSTANTIATE_TEST_SUITE_P(Choices, RemovedFolderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "DeletingReadingData"
                                                           : "KeepingReadingData");
                         });

// A book file the user may not read cannot be hashed: it is left out of the scan, which ends
// with the others, and comes in at the first pull after it can be read.
TEST_F(BookFoldersJourneyTest, AnUnreadableFileComesInAtThePullAfterItCanBeRead)
{
    write("locked.epub", e2e::epubOf("Locked Door", "Kay Keeper",
                                     {{"c1.xhtml", "c1.xhtml", "One", e2e::prose("Shut.", 2)}}));
    const QByteArray locked = QFile::encodeName(shelf + "/locked.epub");
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    QStringList first{"ready"};
    first << chooseShelf() << "books"
          << "quit";
    const std::string before = run(first, true).detail("books");
    EXPECT_EQ(before.find("Locked Door"), std::string::npos) << before;
    EXPECT_NE(before.find("Second Light"), std::string::npos) << before;

    ASSERT_EQ(::chmod(locked.constData(), 0644), 0);
    QStringList second{"ready"};
    second << pull() << "books"
           << "quit";
    const std::string after = run(second, true).detail("books");
    EXPECT_NE(after.find("Locked Door"), std::string::npos) << after;
}

// Nothing outside the linked folder is opened, neither by the scan (through a folder link and
// a file link inside it) nor by the page server's native-file route, which serves a catalogued
// book but refuses files outside, files the scan did not catalogue, and a catalogued file
// swapped for a link to an outside file.
TEST_F(BookFoldersJourneyTest, NothingOutsideTheFolderIsReadOrServed)
{
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.path();
    for (const char *name : {"/elsewhere.epub", "/secret.txt"}) {
        QFile file(outside + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("outside words\n");
    }
    write("inside.txt", "Inside words.\n");
    write("swapped.txt", "Soon a link.\n");
    write("notes.htm", "<p>not a book</p>");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(shelf + "/outside-folder").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/elsewhere.epub").constData(),
                        QFile::encodeName(shelf + "/linked.epub").constData()),
              0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(outside).constData(), IN_OPEN), 0);

    const QStringList refused{outside + "/secret.txt", shelf + "/outside-folder/secret.txt",
                              shelf + "/linked.epub", shelf + "/notes.htm"};
    QStringList first{"ready"};
    first << chooseShelf() << "books"
          << "native-file " + shelf + "/inside.txt";
    for (const QString &path : refused)
        first << "native-file " + path;
    first << "quit";
    const e2e::ProgramRun served = run(first);
    EXPECT_NE(served.detail("books").find("inside"), std::string::npos) << served.detail("books");
    EXPECT_EQ(served.detail("native-file " + shelf + "/inside.txt"), "200 14");
    for (const QString &path : refused) {
        const std::string answer = served.detail("native-file " + path);
        EXPECT_TRUE(answer.rfind("4", 0) == 0 || answer.rfind("5", 0) == 0)
            << path.toStdString() << ": " << answer;
    }

    // After the scan: a catalogued book swapped for a link to an outside file, and a book put
    // in the folder that no scan has catalogued yet.
    ASSERT_TRUE(QFile::remove(shelf + "/swapped.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret.txt").constData(),
                        QFile::encodeName(shelf + "/swapped.txt").constData()),
              0);
    write("late.txt", "Not yet scanned.\n");
    const QStringList later{shelf + "/swapped.txt", shelf + "/late.txt"};
    QStringList second{"ready"};
    for (const QString &path : later)
        second << "native-file " + path;
    second << "quit";
    const e2e::ProgramRun afterScan = run(second);
    for (const QString &path : later) {
        const std::string answer = afterScan.detail("native-file " + path);
        EXPECT_TRUE(answer.rfind("4", 0) == 0 || answer.rfind("5", 0) == 0)
            << path.toStdString() << ": " << answer;
    }

    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "something outside was opened";
    ::close(watch);
}

} // namespace
