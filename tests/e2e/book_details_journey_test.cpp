// A reader's own details of a book, through the real executable offscreen, driven by its test
// script the way a person uses the window: the information page and its editor (typed fields,
// the calendar, covers chosen in the file panel), marking read, both ways of removing a book,
// the settings page and reader backups — each followed across a restart of the program over the
// same home, or into a fresh home.
#include "reader_database.h"
#include "sample_books.h"
#include "scripted_run_checks.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRunMs = 120000;
const QString kTitle = QStringLiteral("The Keeper of the Light");

class BookDetailsJourneyTest : public ::testing::Test
{
protected:
    static QString write(const QTemporaryDir &where, const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(where.path() + "/Books");
        const QString path = where.path() + "/Books/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    QString write(const QString &name, const std::string &bytes) const
    {
        return write(home, name, QByteArray::fromStdString(bytes));
    }

    // A cover of one colour in `format`, as a person's picture file.
    QString cover(const QString &name, const QColor &color, const char *format) const
    {
        QImage image(300, 450, QImage::Format_RGB32);
        image.fill(color);
        const QString path = home.path() + "/Books/" + name;
        QDir().mkpath(home.path() + "/Books");
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    static e2e::ProgramRun run(const QTemporaryDir &where, const QStringList &script)
    {
        e2e::ProgramRun done =
            e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), where.path(), script, kRunMs);
        e2e::expectEndedWell(done, "executable");
        return done;
    }
    e2e::ProgramRun run(const QStringList &script) const { return run(home, script); }

    static QString shot(const QString &name)
    {
        return QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/" + name;
    }

    QTemporaryDir home;
};

// Pixels of a picture within a small distance of `color` (JPEG moves colours a little).
int pixelsNear(const QString &picture, const QColor &color)
{
    const QImage image = QImage(picture).convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - color.red()) + std::abs(seen.green() - color.green()) +
                    std::abs(seen.blue() - color.blue()) <
                30)
                ++count;
        }
    }
    return count;
}

// Lightness of the window's picture at its bottom-left corner, where only the app's
// background is drawn.
int cornerLightness(const QString &picture)
{
    const QImage image(picture);
    return image.isNull() ? -1 : image.pixelColor(4, image.height() - 4).lightness();
}

// Files under `root` whose bytes are `bytes`, outside the folder the user's books came from,
// and entries of the app's folders of books: what is left of a book the app has stored.
QStringList storedCopies(const QString &root, const QByteArray &bytes)
{
    QStringList found;
    for (QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.startsWith(root + "/Books/"))
            continue;
        // The folder imports are staged in stays, empty, between imports.
        if (it.fileName() == ".staging" && QDir(path).isEmpty())
            continue;
        if (path.contains("/tessik-reader-books/")) {
            found << path;
            continue;
        }
        QFile file(path);
        if (it.fileInfo().isFile() && it.fileInfo().size() == bytes.size() &&
            file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            found << path;
    }
    return found;
}

QJsonObject state(const e2e::ProgramRun &run)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.detail("state"))).object();
}

// Details typed and picked from the calendar, a PNG cover, then a JPEG one and after a restart a
// WebP one, chosen in the file panel: the information page, the library's grid, list and search
// show them, and so does the next start; the book is then marked read and unread.
TEST_F(BookDetailsJourneyTest, EditedDetailsAndCoversShowEverywhereAndAreKept)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const QColor red(210, 30, 50);
    const QColor green(30, 170, 70);
    const QString png = cover("red.png", red, "PNG");
    const QString jpeg = cover("green.jpg", green, "JPEG");
    const QString title = QStringLiteral("A Lamp & <b>Its</b> Year");
    const e2e::ProgramRun first =
        run({"ready", "click library-welcome-import", "file " + keeper, "books",
             "click library-book-info-*", "wait book-info", "click book-information-edit",
             "type book-information-field-0 " + title, "type book-information-field-1 Ann Writer",
             "type book-information-field-2 2024-02-29", "click book-information-field-3-choose",
             "calendar book-date-calendar 2024-03-15", "gone book-date-calendar",
             "click book-change-cover", "file " + png, "click book-save-changes", "gone book-edit",
             "wait book-info", "label book-info-book-title Lamp", "label book-info-author Ann",
             "shown book-info", "screenshot " + shot("book-details-info.png"),
             "click book-information-back", "books", "covers",
             "screenshot " + shot("book-details-red.png"),
             // A second cover, in JPEG, over the first.
             "click library-book-info-*", "wait book-info", "click book-information-edit",
             "click book-change-cover", "file " + jpeg, "click book-save-changes", "gone book-edit",
             "wait book-info", "click book-information-back", "books", "covers",
             "screenshot " + shot("book-details-green.png"), "click library-view-list", "books",
             "label library-book-author Ann Writer", "type library-search lamp", "books",
             "type library-search keeper of the light", "wait library-no-matches", "quit"});
    EXPECT_EQ(first.detail("books", 4), "1: " + title.toStdString());
    EXPECT_EQ(first.detail("label book-info-book-title"), title.toStdString());
    EXPECT_EQ(first.detail("label book-info-author"), "Ann Writer");
    const std::string shown = first.detail("shown book-info");
    for (const char *day : {"2024-02-29", "2024-03-15"})
        EXPECT_NE(shown.find(day), std::string::npos) << shown;
    EXPECT_GT(pixelsNear(shot("book-details-red.png"), red), 2000);
    EXPECT_GT(pixelsNear(shot("book-details-green.png"), green), 2000);
    EXPECT_LT(pixelsNear(shot("book-details-green.png"), red), 100);
    EXPECT_EQ(first.detail("label library-book-author"), "Ann Writer");
    EXPECT_EQ(first.detail("books", first.steps.size() - 4), "1: " + title.toStdString());

    const QColor blue(40, 80, 200);
    const QString webp = cover("blue.webp", blue, "WEBP");
    const e2e::ProgramRun second =
        run({"ready", "click library-view-grid", "books", "covers",
             "screenshot " + shot("book-details-restarted.png"),
             // A third cover, in WebP.
             "click library-book-info-*", "wait book-info", "click book-information-edit",
             "click book-change-cover", "file " + webp, "click book-save-changes", "gone book-edit",
             "wait book-info", "click book-information-back", "books", "covers",
             "screenshot " + shot("book-details-blue.png"), "click library-book-info-*",
             "wait book-info", "shown book-info", "click book-info-mark-read",
             "label book-info-state READ", "wait book-info-mark-unread", "gone book-info-mark-read",
             "click book-info-mark-unread", "wait book-info-mark-read",
             "gone book-info-mark-unread", "quit"});
    EXPECT_EQ(second.detail("books"), "1: " + title.toStdString());
    EXPECT_GT(pixelsNear(shot("book-details-restarted.png"), green), 2000);
    EXPECT_GT(pixelsNear(shot("book-details-blue.png"), blue), 2000);
    const std::string again = second.detail("shown book-info");
    EXPECT_NE(again.find("Ann Writer"), std::string::npos) << again;
    for (const char *day : {"2024-02-29", "2024-03-15"})
        EXPECT_NE(again.find(day), std::string::npos) << again;
}

// Both ways of removing a book end on the library with nothing of the book's files left; the
// same file imported again finds its place, bookmark and dates after "keep" and nothing after
// "delete".
TEST_F(BookDetailsJourneyTest, RemovalKeepsOrDeletesTheReadingDataForTheFilesReturn)
{
    const std::string bytes = e2e::journeyEpub();
    const QString keeper = write("keeper.epub", bytes);
    const QStringList editDates{"click library-book-info-*",
                                "wait book-info",
                                "click book-information-edit",
                                "type book-information-field-2 2023-05-01",
                                "type book-information-field-3 2023-06-02",
                                "click book-save-changes",
                                "gone book-edit",
                                "wait book-info"};
    const auto removal = [](const QString &choice) {
        return QStringList{"click book-info-remove", "click book-removal-" + choice,
                           "click remove-book-confirm", "gone book-info", "wait library-welcome"};
    };
    // The book again from its file: its place, its bookmarks (`kept` the bookmark's row, or the
    // empty list) and its details.
    const auto readBack = [&keeper](const QString &bookmarks) {
        return QStringList{"click library-welcome-import",
                           "file " + keeper,
                           "books",
                           "open *",
                           "page",
                           "state",
                           "click reader-contents",
                           "click contents-tab-bookmarks",
                           "wait " + bookmarks,
                           "click overlay-close",
                           "gone overlay-*-toc",
                           "key-until library Alt+Left workspace",
                           "click library-book-info-*",
                           "wait book-info",
                           "shown book-info"};
    };

    const e2e::ProgramRun read =
        run(QStringList{"ready", "click library-welcome-import", "file " + keeper, "books",
                        "open *", "page", "state", "turn PgDown", "turn PgDown",
                        "click reader-bookmark", "property reader-bookmark checked true",
                        "key-until library Alt+Left workspace"} +
            editDates + removal("remove-book") + QStringList{"quit"});
    const QJsonObject first = state(read);
    const QJsonObject left =
        QJsonDocument::fromJson(QByteArray::fromStdString(read.detail("turn PgDown", 8))).object();
    ASSERT_FALSE(left.isEmpty()) << read.output.toStdString();
    EXPECT_EQ(storedCopies(home.path(), QByteArray::fromStdString(bytes)).join(", ").toStdString(),
              "");

    const e2e::ProgramRun kept = run(QStringList{"ready"} + readBack("bookmark-row-*") +
                                     removal("delete-book-data") + QStringList{"quit"});
    EXPECT_EQ(state(kept)["lastBlockId"].toString().toStdString(),
              left["lastBlockId"].toString().toStdString());
    const std::string keptInfo = kept.detail("shown book-info");
    for (const char *day : {"2023-05-01", "2023-06-02"})
        EXPECT_NE(keptInfo.find(day), std::string::npos) << keptInfo;
    EXPECT_EQ(storedCopies(home.path(), QByteArray::fromStdString(bytes)).join(", ").toStdString(),
              "");

    const e2e::ProgramRun deleted =
        run(QStringList{"ready"} + readBack("contents-bookmarks-empty") + QStringList{"quit"});
    EXPECT_EQ(state(deleted)["lastBlockId"].toString().toStdString(),
              first["lastBlockId"].toString().toStdString());
    const std::string fresh = deleted.detail("shown book-info");
    EXPECT_EQ(fresh.find("2023"), std::string::npos) << fresh;
}

// The settings page: a theme row turns the whole window dark or light at once, the language
// list sets the Translation button's language, and the choices and a colour switch are there
// after a restart.
TEST_F(BookDetailsJourneyTest, SettingsTakeEffectAtOnceAndAreKept)
{
    const e2e::ProgramRun first =
        run({"ready", "click app-settings-button", "wait app-settings",
             "click app-settings-theme-dark", "property app-settings-theme-radio-dark checked true",
             // The old look fades out over the new one.
             "gone app-theme-fade", "screenshot " + shot("settings-dark.png"),
             "click app-settings-theme-light",
             "property app-settings-theme-radio-light checked true", "gone app-theme-fade",
             "screenshot " + shot("settings-light.png"), "click app-settings-language",
             "click language-fr", "gone language-fr", "property app-settings-language text French",
             "click app-settings-yellows-vocabulary-switch",
             "property app-settings-yellows-vocabulary-switch value true", "quit"});
    EXPECT_LT(cornerLightness(shot("settings-dark.png")), 90);
    EXPECT_GT(cornerLightness(shot("settings-light.png")), 170);

    const e2e::ProgramRun second =
        run({"ready", "click app-settings-button", "wait app-settings",
             "property app-settings-yellows-vocabulary-switch value true",
             "property app-settings-greens-vocabulary-switch value",
             "property app-settings-language text",
             "property app-settings-theme-radio-light checked", "quit"});
    EXPECT_EQ(second.detail("property app-settings-greens"), "false");
    EXPECT_EQ(second.detail("property app-settings-language"), "French");
    EXPECT_EQ(second.detail("property app-settings-theme"), "true");
}

// A backup saved through the save panel brings a book's edited title, reading place and bookmark
// into a
// fresh home once the same file is imported there; a file that is not a backup is refused in the
// banner and changes nothing.
TEST_F(BookDetailsJourneyTest, ABackupMovesDetailsAndPlaceToAFreshHome)
{
    const std::string bytes = e2e::journeyEpub();
    const QString keeper = write("keeper.epub", bytes);
    const QString backup = home.path() + "/Books/reading.json";
    const QString title = QStringLiteral("The Keeper, restored");
    const e2e::ProgramRun saved = run({"ready",
                                       "click library-welcome-import",
                                       "file " + keeper,
                                       "books",
                                       "open *",
                                       "page",
                                       "turn PgDown",
                                       "turn PgDown",
                                       "click reader-bookmark",
                                       "property reader-bookmark checked true",
                                       "key-until library Alt+Left workspace",
                                       "click library-book-info-*",
                                       "wait book-info",
                                       "click book-information-edit",
                                       "type book-information-field-0 " + title,
                                       "click book-save-changes",
                                       "gone book-edit",
                                       "wait book-info",
                                       "click book-information-back",
                                       "books",
                                       "click app-settings-button",
                                       "click app-settings-backup-export",
                                       "file " + backup,
                                       "wait app-settings-backup-message",
                                       "shown app-settings-backup-message",
                                       "quit"});
    const QJsonObject left =
        QJsonDocument::fromJson(QByteArray::fromStdString(saved.detail("turn PgDown", 7))).object();
    ASSERT_TRUE(QFile::exists(backup)) << saved.output.toStdString();

    QTemporaryDir fresh;
    const QString copy = write(fresh, "keeper.epub", QByteArray::fromStdString(bytes));
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString moved = write(fresh, "reading.json", file.readAll());
    const QString broken = write(fresh, "broken.json", "this is not a backup {");
    const e2e::ProgramRun restored = run(fresh, {"ready",
                                                 "click library-welcome-import",
                                                 "file " + copy,
                                                 "books",
                                                 "click app-settings-button",
                                                 "click app-settings-backup-import",
                                                 "file " + moved,
                                                 "label app-settings-backup-message Restored",
                                                 "click app-settings-backup-import",
                                                 "file " + broken,
                                                 "label halvo-error backup",
                                                 "click app-settings-back",
                                                 "books",
                                                 "open *",
                                                 "page",
                                                 "state",
                                                 "click reader-contents",
                                                 "click contents-tab-bookmarks",
                                                 "wait bookmark-row-*",
                                                 "quit"});
    EXPECT_EQ(restored.detail("books", 3), "1: " + kTitle.toStdString());
    EXPECT_EQ(restored.detail("label app-settings-backup-message"),
              "Restored 1 book; 0 more come back when their files are imported.");
    EXPECT_EQ(restored.detail("books", 10), "1: " + title.toStdString());
    EXPECT_EQ(state(restored)["lastBlockId"].toString().toStdString(),
              left["lastBlockId"].toString().toStdString());
    EXPECT_EQ(saved.detail("shown app-settings-backup-message"),
              "Saved 1 book with 1 bookmark and 0 highlights.");
    EXPECT_EQ(restored.detail("label halvo-error"),
              "invalid-backup: The backup cannot be imported: the file is not valid JSON; it may "
              "be damaged or cut short.");
}

// The reader database a run of the program left under `home`.
QString databaseFile(const QString &home)
{
    QDirIterator it(home, {"tessik-readerSQLite.db"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The rows `sql` gives in the reader database under `home`, one line each, cells joined by " | ".
QStringList rows(const QString &home, const QString &sql)
{
    return e2e::databaseRows(databaseFile(home), sql);
}

// Every row of every table, each line led by its table's name, sorted.
QStringList everyRow(const QString &home)
{
    QStringList lines;
    for (const QString &table :
         rows(home, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        QStringList tableRows = rows(home, "SELECT * FROM \"" + table + "\"");
        tableRows.sort();
        for (const QString &row : tableRows)
            lines << table + ": " + row;
    }
    return lines;
}

QStringList rowsOf(const QStringList &lines, const QString &table)
{
    return lines.filter(QRegularExpression("^" + table + ": "));
}

// The reading data of every book, named by its file's SHA-256 rather than by the profile's own
// book ids: what a backup moves from one profile to another. (When the place last changed is
// left out: opening a book to look at it records a new time.)
QStringList readingData(const QString &home)
{
    QStringList lines;
    for (const char *sql : {
             "SELECT 'book', source_hash, title, author, date_started, date_completed, progress, "
             "location_progress, position, c.details_changed_at FROM books "
             "LEFT JOIN book_changes c ON c.book_id = books.id ORDER BY source_hash",
             "SELECT 'bookmark', b.source_hash, m.block_id, m.chapter_id, m.page, m.created_at "
             "FROM bookmarks m JOIN books b ON b.id = m.book_id ORDER BY 2, 3",
             "SELECT 'highlight', b.source_hash, a.id, a.section, a.start_offset, a.end_offset, "
             "a.category, a.exact_text, a.note, a.created_at, a.updated_at, "
             "json_extract(a.data, '$.aiDefinition') FROM annotations a "
             "JOIN books b ON b.id = a.book_id ORDER BY 3",
             "SELECT 'definition', passage, definition, updated_at FROM definitions "
             "ORDER BY passage",
         })
        lines << rows(home, sql);
    return lines;
}

// Changes the reader database under `home` as the reader would have: what the window cannot
// make in a test (definitions come from the AI service).
void change(const QString &home, const QString &sql)
{
    sqlite3 *db = nullptr;
    const QByteArray path = databaseFile(home).toUtf8();
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char *error = nullptr;
    const int result = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Prose with a phrase to highlight on its first page.
std::string lampsEpub()
{
    return e2e::epubOf(
        "Lamps of the Quay", "Ada Marlow",
        {{"c1.xhtml", "c1.xhtml", "The Lamp Room",
          "<p>At dusk the keeper wound the great brass clock and lit the lamp.</p>\n" +
              e2e::prose("The lamp room", 20)},
         {"c2.xhtml", "c2.xhtml", "The Ledger", e2e::prose("The ledger", 10)}});
}

std::string harbourText()
{
    std::string text = "Harbour Notes\n\n";
    for (int i = 1; i <= 60; ++i)
        text += "The tide note " + std::to_string(i) +
                ": boats came home at noon, the nets were mended on the quay and the gulls "
                "followed the last boat in until the lamps were lit along the wall.\n\n";
    return text;
}

// Profile A, where a backup is made, and the files a profile B imports: an EPUB, a PDF and a
// text book, each read a page or two on and bookmarked there, the EPUB with a highlight and its
// note, the text book with edited details.
class BackupJourneyTest : public BookDetailsJourneyTest
{
protected:
    static constexpr const char *kEpubTitle = "Lamps of the Quay";
    static constexpr const char *kEditedTitle = "Harbour <i>Notes</i>, kept";
    static constexpr const char *kNote = "Wound <b>at dusk</b> & lit";
    const QString kYellow = QStringLiteral("#cfaa2c");

    struct Files
    {
        QString epub, pdf, text;
    };

    static Files writeBooks(const QTemporaryDir &where)
    {
        std::vector<std::string> lines;
        for (int page = 1; page <= 6; ++page)
            lines.push_back("Tide table page " + std::to_string(page));
        return {write(where, "lamps.epub", QByteArray::fromStdString(lampsEpub())),
                write(where, "tides.pdf", QByteArray::fromStdString(e2e::pdfDocument(lines))),
                write(where, "harbour.txt", QByteArray::fromStdString(harbourText()))};
    }

    static QStringList imports(const Files &files, bool empty)
    {
        QStringList steps;
        for (const QString &file : {files.epub, files.pdf, files.text}) {
            steps << (empty ? "click library-welcome-import" : "click library-import-button")
                  << "file " + file << "books";
            empty = false;
        }
        return steps;
    }

    // Opens a book and reads where it opens: its page, its reading place and its bookmarks
    // (the EPUB's highlight drawn too), then back to the library.
    static QStringList readBack(const QString &title, bool highlighted, bool bookmarked)
    {
        QStringList steps{"open " + title, "page", "state"};
        if (highlighted)
            steps << "highlights #cfaa2c";
        if (bookmarked)
            steps << "tap-until reader-contents"
                  << "click reader-contents"
                  << "click contents-tab-bookmarks"
                  << "wait bookmark-row-*"
                  << "click overlay-close"
                  << "gone overlay-*-toc";
        return steps + QStringList{"key-until library Alt+Left workspace"};
    }

    static QStringList readBackAll()
    {
        return readBack("Lamps*", true, true) + readBack("tides", false, false) +
               readBack("Harbour*", false, true);
    }

    // Profile A: reads and marks the books, then saves its backup to `backup`. Gives the pages
    // and reading states its books were left at, in the order read.
    void makeProfileA(const Files &files, const QString &backup)
    {
        // A bookmark where the book is left (the PDF's place only: a tap on its page does not
        // bring the reader's bar back).
        const auto read = [](const QString &title, const QStringList &turns, bool bookmark) {
            QStringList steps{"open " + title, "page"};
            for (const QString &keys : turns)
                steps << "turn " + keys;
            if (bookmark)
                steps << "tap-until reader-bookmark"
                      << "click reader-bookmark"
                      << "property reader-bookmark checked true";
            return steps + QStringList{"state", "key-until library Alt+Left workspace"};
        };
        QStringList script = QStringList{"ready"} + imports(files, true);
        script << "open Lamps*"
               << "page"
               << "select keeper wound the great brass"
               << "click selected-text-annotate"
               << "wait highlight-note-input"
               << "type highlight-note-input " + QString::fromUtf8(kNote)
               << "click highlight-editor-save"
               << "gone highlight-note-input"
               << "highlights " + kYellow << "key-until library Alt+Left workspace";
        script << read("Lamps*", {"PgDown", "PgDown"}, true)
               << read("tides", {"Right readerWebView", "Right readerWebView"}, false)
               << read("Harbour Notes", {"PgDown", "PgDown"}, true);
        script << "click library-book-info-*"
               << "wait book-info"
               << "click book-information-edit"
               << "type book-information-field-0 " + QString::fromUtf8(kEditedTitle)
               << "type book-information-field-2 2024-01-07"
               << "click book-save-changes"
               << "gone book-edit"
               << "wait book-info"
               << "click book-information-back"
               << "books"
               << "quit";
        left = run(script);
        ASSERT_FALSE(HasFailure());
        // The AI's definitions, which no window step makes here: one saved for a word and one
        // on the highlight.
        change(home.path(),
               "INSERT INTO definitions (passage, definition, updated_at) VALUES ('lighthouse', "
               "'{\"definition\":\"A tower with a light.\",\"examples\":[\"It shone.\"]}', "
               "1700000000000);"
               "UPDATE annotations SET data = json_set(data, '$.aiDefinition', "
               "json('{\"definition\":\"Turned its key.\",\"examples\":[\"one\"]}'));");
        const e2e::ProgramRun saved =
            run({"ready", "click app-settings-button", "click app-settings-backup-export",
                 "file " + backup, "label app-settings-backup-message Saved", "quit"});
        EXPECT_EQ(saved.detail("label app-settings-backup-message"),
                  "Saved 3 books with 2 bookmarks and 1 highlight.");
        ASSERT_TRUE(QFile::exists(backup));
        dataOfA = readingData(home.path());
        ASSERT_EQ(dataOfA.filter(QRegularExpression("^definition")).size(), 1)
            << dataOfA.join("\n").toStdString();
    }

    // The reading states a run printed with "state" steps, in order.
    static QStringList statesOf(const e2e::ProgramRun &run)
    {
        QStringList found;
        for (const e2e::StepLine &line : run.steps) {
            if (line.step == "state")
                found << line.detail;
        }
        return found;
    }

    // A reader in B finds each book where A left it, with its bookmark and the EPUB's
    // highlight drawn, and every row of reading data is A's.
    void expectSameReading(const e2e::ProgramRun &restored) const
    {
        ASSERT_EQ(statesOf(left).size(), 3) << left.output.toStdString();
        EXPECT_EQ(statesOf(restored), statesOf(left));
        EXPECT_EQ(readingData(restoredHome()).join("\n").toStdString(),
                  dataOfA.join("\n").toStdString());
    }

    virtual QString restoredHome() const { return fresh.path(); }

    e2e::ProgramRun left;
    QStringList dataOfA;
    QTemporaryDir fresh;
};

// Files first: B imports the same files, then the backup: each book's details, place,
// bookmarks, highlight with its note and definitions are A's, B's own settings stay; importing
// the backup again changes no row.
TEST_F(BackupJourneyTest, FilesThenBackupGiveProfileBTheReadingOfA)
{
    const QString backup = home.path() + "/Books/reading.json";
    makeProfileA(writeBooks(home), backup);
    ASSERT_FALSE(HasFailure());

    const Files files = writeBooks(fresh);
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString moved = write(fresh, "reading.json", file.readAll());
    run(fresh, QStringList{"ready", "click app-settings-button", "click app-settings-theme-dark",
                           "property app-settings-theme-radio-dark checked true",
                           "click app-settings-greens-vocabulary-switch",
                           "property app-settings-greens-vocabulary-switch value true",
                           "click app-settings-back"} +
                   imports(files, true) + QStringList{"quit"});
    const QStringList settingsOfB = rowsOf(everyRow(fresh.path()), "settings");
    ASSERT_FALSE(settingsOfB.isEmpty());

    const e2e::ProgramRun restored = run(
        fresh, QStringList{"ready", "click app-settings-button", "click app-settings-backup-import",
                           "file " + moved, "label app-settings-backup-message Restored",
                           "property app-settings-theme-radio-dark checked true",
                           "property app-settings-greens-vocabulary-switch value true",
                           "click app-settings-back", "books"} +
                   readBackAll() + QStringList{"quit"});
    EXPECT_EQ(restored.detail("label app-settings-backup-message"),
              "Restored 3 books; 0 more come back when their files are imported.");
    EXPECT_NE(restored.detail("books").find(kEditedTitle), std::string::npos)
        << restored.detail("books");
    expectSameReading(restored);
    const QStringList afterFirst = everyRow(fresh.path());
    EXPECT_EQ(rowsOf(afterFirst, "settings"), settingsOfB);

    const e2e::ProgramRun again =
        run(fresh, {"ready", "click app-settings-button", "click app-settings-backup-import",
                    "file " + moved, "label app-settings-backup-message Restored", "quit"});
    EXPECT_EQ(again.detail("label app-settings-backup-message"),
              "Restored 3 books; 0 more come back when their files are imported.");
    EXPECT_EQ(everyRow(fresh.path()), afterFirst);
}

// Backup first: B imports the backup before it has any book; the reading data waits under the
// files' hashes and comes back as each file is imported.
TEST_F(BackupJourneyTest, BackupThenFilesGiveProfileBTheReadingOfA)
{
    const QString backup = home.path() + "/Books/reading.json";
    makeProfileA(writeBooks(home), backup);
    ASSERT_FALSE(HasFailure());

    const Files files = writeBooks(fresh);
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString moved = write(fresh, "reading.json", file.readAll());
    const e2e::ProgramRun restored = run(
        fresh, QStringList{"ready", "click app-settings-button", "click app-settings-backup-import",
                           "file " + moved, "label app-settings-backup-message Restored",
                           "click app-settings-back"} +
                   imports(files, true) + readBackAll() + QStringList{"quit"});
    EXPECT_EQ(restored.detail("label app-settings-backup-message"),
              "Restored 0 books; 3 more come back when their files are imported.");
    // The library once the third file is in.
    EXPECT_NE(restored.detail("books", 14).find(kEditedTitle), std::string::npos)
        << restored.detail("books", 14);
    expectSameReading(restored);
}

// The editor's rules as a reader meets them in the window: each bad draft is refused with the
// field's error, and leaving it asks first; the good one is saved trimmed. Then bad cover files
// (too large to read, a cut JPEG, text named .png) each show the error and keep the cover
// chosen before them, which is the one saved.
TEST_F(BookDetailsJourneyTest, TheEditorsRulesAndBadCoversHoldInTheWindow)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    struct Draft
    {
        QStringList typed; // title, authors, started, completed; JSON strings when quoted
        QStringList errors;
    };
    const QString dateError = QStringLiteral("Use YYYY-MM-DD");
    const Draft bad[] = {
        {{"\"   \"", "A", "", ""}, {"Enter a title", "", "", ""}},
        {{"T", "A", "2023-02-30", ""}, {"", "", dateError, ""}},
        {{"T", "\"   \"", "", "2023-2-3"}, {"", "", "", dateError}},
        {{"T", "A", "0000-01-01", "2023-13-01"}, {"", "", dateError, dateError}},
        {{"T", "A", "\u0662\u0660\u0662\u0663-02-03", ""}, {"", "", dateError, ""}},
        {{"T", "A", "\uFF12\uFF10\uFF12\uFF13-02-03", ""}, {"", "", dateError, ""}},
        {{"T", "A", "2023-02-29", "9999-12-31"}, {"", "", dateError, ""}},
    };
    const auto typed = [](const QStringList &texts) {
        QStringList steps;
        for (int field = 0; field < 4; ++field)
            steps
                << QStringLiteral("type book-information-field-%1 %2").arg(field).arg(texts[field]);
        return steps;
    };
    QStringList script{"ready", "click library-welcome-import", "file " + keeper,
                       "books", "click library-book-info-*",    "wait book-info"};
    for (const Draft &draft : bad) {
        script << "click book-information-edit" << typed(draft.typed) << "click book-save-changes";
        // The errors are set together when Save is pressed: the shown ones first, then the rest.
        for (int field = 0; field < 4; ++field) {
            if (!draft.errors[field].isEmpty())
                script << QStringLiteral("label book-information-field-%1-error %2")
                              .arg(field)
                              .arg(draft.errors[field]);
        }
        for (int field = 0; field < 4; ++field) {
            if (draft.errors[field].isEmpty())
                script << QStringLiteral("gone book-information-field-%1-error").arg(field);
        }
        script << "click book-information-back"
               << "click discard-confirm"
               << "gone book-edit"
               << "wait book-info";
    }
    script << "click book-information-edit"
           << typed({"\"  New <b>title</b> \"", "\"  \"", "2024-02-29", "0001-01-01"})
           << "click book-save-changes"
           << "gone book-edit"
           << "wait book-info"
           << "label book-info-book-title title"
           << "shown book-info";

    const QColor red(210, 30, 50);
    const QString good = cover("red.png", red, "PNG");
    const QString cut = cover("cut.jpg", QColor(30, 170, 70), "JPEG");
    QFile jpeg(cut);
    ASSERT_TRUE(jpeg.resize(jpeg.size() / 2));
    const QString notes = write("notes.png", "This is not an image.\n");
    const QString big = home.path() + "/Books/big.png";
    QFile large(big);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(10'000'001));
    large.close();
    script << "click book-information-edit"
           << "click book-change-cover"
           << "file " + good;
    for (const QString &file : {big, cut, notes}) {
        // Choosing again takes the last error away until the new file is read.
        script << "click book-change-cover"
               << "gone book-edit-error"
               << "file " + file << "label book-edit-error Choose";
    }
    script << "click book-save-changes"
           << "gone book-edit"
           << "wait book-info"
           << "click book-information-back"
           << "books"
           << "screenshot " + shot("book-details-bad-covers.png") << "quit";

    const e2e::ProgramRun done = run(script);
    for (const e2e::StepLine &line : done.steps) {
        // The whole error, not only the part the step waited for.
        if (line.step.startsWith("label book-information-field-")) {
            EXPECT_EQ(line.detail, line.step.section(' ', 2)) << line.step.toStdString();
        }
        if (line.step.startsWith("label book-edit-error")) {
            EXPECT_EQ(line.detail, "Choose a PNG, JPEG or WebP image under 10 MB.");
        }
    }
    EXPECT_EQ(done.detail("label book-info-book-title"), "New <b>title</b>");
    const std::string shown = done.detail("shown book-info");
    for (const char *part : {"Unknown author", "2024-02-29", "0001-01-01"})
        EXPECT_NE(shown.find(part), std::string::npos) << shown;
    EXPECT_GT(pixelsNear(shot("book-details-bad-covers.png"), red), 2000);
}

// A backup file to refuse, as one of `hostileBackups` makes it from a good one.
struct HostileBackup
{
    const char *what;
    QByteArray bytes;
    const char *shown; // a part of the error the banner must show
};

// The good backup `good` of one book with a highlight, damaged in every way a file from outside
// may be: each is refused whole.
std::vector<HostileBackup> hostileBackups(const QByteArray &good)
{
    const QJsonObject document = QJsonDocument::fromJson(good).object();
    const QString hash = document["books"].toObject().keys().value(0);
    const auto with = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject changed = document;
        change(changed);
        return QJsonDocument(changed).toJson(QJsonDocument::Compact);
    };
    const auto withBook = [&](const char *key, const QJsonValue &value) {
        return with([&](QJsonObject &changed) {
            QJsonObject books = changed["books"].toObject();
            QJsonObject book = books[hash].toObject();
            book[key] = value;
            books[hash] = book;
            changed["books"] = books;
        });
    };
    const auto withHighlight = [&](const char *key, const QJsonValue &value) {
        return with([&](QJsonObject &changed) {
            QJsonObject books = changed["books"].toObject();
            QJsonObject book = books[hash].toObject();
            QJsonArray highlights = book["highlights"].toArray();
            QJsonObject highlight = highlights.at(0).toObject();
            highlight[key] = value;
            highlights[0] = highlight;
            book["highlights"] = highlights;
            books[hash] = book;
            changed["books"] = books;
        });
    };
    QByteArray good2 = good;
    return {
        {"not JSON", "this is not a backup {", "not valid JSON"},
        {"truncated", good.left(good.size() / 2), "not valid JSON"},
        {"foreign JSON", R"({"type":"something else","books":[]})", "not a Tessik Reader backup"},
        {"newer version", with([](QJsonObject &d) { d["version"] = 2; }), "(format 2)"},
        {"version as text", with([](QJsonObject &d) { d["version"] = "1"; }), "format version"},
        {"bad export time", with([](QJsonObject &d) { d["exportedAt"] = "yesterday"; }),
         "\"exportedAt\""},
        {"books as a list", with([](QJsonObject &d) { d["books"] = QJsonArray(); }), "\"books\""},
        {"progress as text", withBook("progress", "50"), "\"progress\""},
        {"title as a number", withBook("title", 5), "\"title\""},
        {"a day that does not exist", withBook("dateStarted", "2023-02-30"), "\"dateStarted\""},
        {"a negative time", withBook("placeChangedAt", -1), "\"placeChangedAt\""},
        {"bad hash", with([&](QJsonObject &d) {
             QJsonObject books = d["books"].toObject();
             books["not-a-hash"] = books.take(hash);
             d["books"] = books;
         }),
         "is not the SHA-256 of a book file"},
        {"one bad book among good ones", with([&](QJsonObject &d) {
             QJsonObject books = d["books"].toObject();
             QJsonObject other = books[hash].toObject();
             other["dateCompleted"] = "2023-13-01";
             other["highlights"] = QJsonArray();
             books[QString(64, u'f')] = other;
             d["books"] = books;
         }),
         "has a bad \"dateCompleted\""},
        {"unknown highlight colour", withHighlight("category", "Purples"), "\"highlights\""},
        {"note as a number", withHighlight("note", 5), "\"highlights\""},
        {"empty highlight id", withHighlight("id", ""), "\"highlights\""},
        {"highlight time as text", withHighlight("updatedAt", "1"), "\"highlights\""},
        {"definitions as a map", with([](QJsonObject &d) { d["definitions"] = QJsonObject(); }),
         "\"definitions\""},
        {"over 10,000,000 bytes", QByteArray(10'000'001, ' '), "within its size limit"},
        {"deep nesting", "{\"a\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}",
         "nested deeper than 32 levels"},
        {"__proto__ at the top", good2.replace(0, 1, R"({"__proto__":{"polluted":true},)"),
         "\"__proto__\""},
        {"escaped __proto__", QByteArray(good).replace(0, 1, R"({"\u005f_proto__":1,)"),
         "\"__proto__\""},
    };
}

// Every hostile backup imported through the settings page shows its error in the banner, and
// not one row of the reader database changes.
TEST_F(BookDetailsJourneyTest, HostileBackupsAreRefusedInTheBannerAndChangeNothing)
{
    const QString keeper = write("keeper.epub", e2e::journeyEpub());
    const QString backup = home.path() + "/Books/good.json";
    run({"ready", "click library-welcome-import", "file " + keeper, "books", "open *", "page",
         "select-last-line", "click selected-text-color-Yellows", "highlights #cfaa2c",
         "turn PgDown", "tap-until reader-bookmark", "click reader-bookmark",
         "property reader-bookmark checked true", "key-until library Alt+Left workspace",
         "click app-settings-button", "click app-settings-backup-export", "file " + backup,
         "label app-settings-backup-message Saved", "quit"});
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<HostileBackup> hostile = hostileBackups(file.readAll());
    const QStringList before = everyRow(home.path());
    ASSERT_FALSE(rowsOf(before, "annotations").isEmpty());
    ASSERT_FALSE(rowsOf(before, "bookmarks").isEmpty());

    // From the library once it has loaded, as a person finds it.
    // The good backup first: taken again, it changes nothing either.
    QStringList script{"ready",
                       "books",
                       "click app-settings-button",
                       "click app-settings-backup-import",
                       "file " + backup,
                       "label app-settings-backup-message Restored"};
    for (const HostileBackup &bad : hostile) {
        const QString path =
            write(home, QStringLiteral("hostile-%1.json").arg(script.size()), bad.bytes);
        script << "click app-settings-backup-import"
               << "gone halvo-error"
               << "file " + path << "label halvo-error " + QString::fromUtf8(bad.shown);
    }
    script << "quit";
    const e2e::ProgramRun refused = run(script);
    qsizetype index = 0;
    for (const e2e::StepLine &line : refused.steps) {
        if (!line.step.startsWith("label halvo-error"))
            continue;
        ASSERT_LT(index, qsizetype(hostile.size()));
        SCOPED_TRACE(hostile[size_t(index++)].what);
        EXPECT_TRUE(line.detail.startsWith("invalid-backup: ") ||
                    line.detail.startsWith("backup: "))
            << line.detail.toStdString();
    }
    EXPECT_EQ(index, qsizetype(hostile.size()));
    EXPECT_EQ(everyRow(home.path()), before);
}

} // namespace

namespace {

// The number in "… of N" or "N pages" of a label's text; -1 when it shows none.
int totalIn(const std::string &text, const char *pattern)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// In a 1200 × 800 window a book's page total is the same in the reader's footer, the library's
// list and the book information, the same again once the book is opened anew, and after the
// program starts again at that size: a short book and one long enough that its pages are still
// being counted after it opens.
TEST_F(BookDetailsJourneyTest, ThePageTotalIsOneNumberOnEveryScreenAndAcrossAReopen)
{
    const std::pair<const char *, std::string> books[] = {
        {"short.epub", e2e::journeyEpub()},
        {"long.epub", e2e::partsEpub("The Long Shore", 60, 40)},
    };
    for (const auto &[name, bytes] : books) {
        QTemporaryDir where;
        const QString book = write(where, name, QByteArray::fromStdString(bytes));
        const e2e::ProgramRun done = run(
            where, {"ready", "resize 1200 800", "click library-welcome-import", "file " + book,
                    "books", "open *", "page", "tap-until reader-status-page",
                    "label reader-status-page of", "tap-until reader-back", "click reader-back",
                    "click library-view-list", "label library-book-counts pages",
                    "click library-book-info-*", "label book-info-counts pages",
                    "click book-information-back", "gone book-info", "open *", "page",
                    "tap-until reader-status-page", "label reader-status-page Page", "quit"});
        const int footer = totalIn(done.detail("label reader-status-page of"), R"(of (\d+))");
        ASSERT_GT(footer, 1) << name << ": " << done.detail("label reader-status-page of");
        EXPECT_EQ(totalIn(done.detail("label library-book-counts"), R"((\d+) pages)"), footer)
            << name << ": " << done.detail("label library-book-counts");
        EXPECT_EQ(totalIn(done.detail("label book-info-counts"), R"((\d+) pages)"), footer)
            << name << ": " << done.detail("label book-info-counts");
        EXPECT_EQ(totalIn(done.detail("label reader-status-page Page"), R"(of (\d+))"), footer)
            << name << ": " << done.detail("label reader-status-page Page");
        const e2e::ProgramRun again =
            run(where, {"ready", "resize 1200 800", "books", "open *", "page",
                        "tap-until reader-status-page", "label reader-status-page of", "quit"});
        EXPECT_EQ(totalIn(again.detail("label reader-status-page of"), R"(of (\d+))"), footer)
            << name << " after a restart: " << again.detail("label reader-status-page of");
    }
}
