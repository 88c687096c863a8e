// A reader's own details of a book, through the real executable offscreen, driven by its test
// script the way a person uses the window: the information page and its editor (typed fields,
// the calendar, covers chosen in the file panel), marking read, both ways of removing a book,
// the settings page and reader backups — each followed across a restart of the program over the
// same home, or into a fresh home.
#include "sample_books.h"
#include "scripted_run.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
        EXPECT_TRUE(done.finished) << "the executable did not end in time\n"
                                   << done.output.toStdString();
        EXPECT_EQ(done.exitCode, 0) << done.output.toStdString();
        for (const e2e::StepLine &line : done.steps)
            EXPECT_TRUE(line.ok) << line.step.toStdString() << ": " << line.detail.toStdString();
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
             "click book-information-back", "books", "screenshot " + shot("book-details-red.png"),
             // A second cover, in JPEG, over the first.
             "click library-book-info-*", "wait book-info", "click book-information-edit",
             "click book-change-cover", "file " + jpeg, "click book-save-changes", "gone book-edit",
             "wait book-info", "click book-information-back", "books",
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
        run({"ready", "click library-view-grid", "books",
             "screenshot " + shot("book-details-restarted.png"),
             // A third cover, in WebP.
             "click library-book-info-*", "wait book-info", "click book-information-edit",
             "click book-change-cover", "file " + webp, "click book-save-changes", "gone book-edit",
             "wait book-info", "click book-information-back", "books",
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
              "Restored 1 books; 0 more come back when their files are imported.");
    EXPECT_EQ(restored.detail("books", 10), "1: " + title.toStdString());
    EXPECT_EQ(state(restored)["lastBlockId"].toString().toStdString(),
              left["lastBlockId"].toString().toStdString());
    EXPECT_EQ(saved.detail("shown app-settings-backup-message"),
              "Saved 1 book with 1 bookmark and 0 highlights.");
    EXPECT_EQ(restored.detail("label halvo-error"),
              "invalid-backup: The backup cannot be imported: the file is not valid JSON; it may "
              "be damaged or cut short.");
}

} // namespace
