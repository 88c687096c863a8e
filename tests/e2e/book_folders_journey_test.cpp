// Linked book folders through the real executable offscreen, driven by its test script the way a
// person uses the window: a folder of books in nested folders chosen in Settings shows its books
// in the library with their titles and covers (a PDF opens where it lies), and choosing it
// again after changes on disk brings in the added books, keeps the renamed one and marks the
// deleted one "File missing".
#include "sample_books.h"
#include "scripted_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

    e2e::ProgramRun run(const QStringList &script) const
    {
        e2e::ProgramRun done =
            e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), home.path(), script, kRunMs);
        EXPECT_TRUE(done.finished) << "the executable did not end in time\n"
                                   << done.output.toStdString();
        EXPECT_EQ(done.exitCode, 0) << done.output.toStdString();
        for (const e2e::StepLine &line : done.steps)
            EXPECT_TRUE(line.ok) << line.step.toStdString() << ": " << line.detail.toStdString();
        return done;
    }

    // Chooses the shelf in Settings and goes back to the library once the folder is listed.
    QStringList chooseShelf() const
    {
        return {"click app-settings-button", "click book-folders-choose", "file " + shelf,
                // The buttons come back once the folder is scanned and the list read again.
                "property book-folders-choose enabled true", "wait book-folder-row",
                "click app-settings-back"};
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
// ones show "File missing". No rescan runs at start, so the marks come from the pull.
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
}

} // namespace
