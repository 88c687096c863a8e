// Study across books through the real executable, offscreen, driven by its test script: three
// books each highlighted in every colour, then the Highlights tab narrowed by its colour chips,
// its book picker and its search, a highlight opened in its book, and the highlights studied as
// flashcards with keys and swipes; a book's vocabulary pack imported, studied and removed, and a
// tapped pack word highlighted with the pack's meaning.
#include "sample_books.h"
#include "scripted_run_checks.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kRunMs = 100000;

using e2e::ProgramRun;

// The five colours, each with the phrase of the first page highlighted in it.
const QList<std::pair<QString, QString>> kPhrases{{"Yellows", "amber lantern glowed"},
                                                  {"Greens", "green meadow waited"},
                                                  {"Blues", "blue harbour slept"},
                                                  {"Oranges", "orange kiln burned"},
                                                  {"Pinks", "pink orchard bloomed"}};
const QStringList kDrawn{"#cfaa2c", "#6f9b68", "#6d9fc9", "#dd8a3d", "#d77b92"};

std::string bookOf(const std::string &place)
{
    std::string opening = "<p>";
    for (const auto &[color, phrase] : kPhrases)
        opening += "In " + place + " the " + phrase.toStdString() + ". ";
    opening += "</p>\n";
    return e2e::epubOf(place + " Tales", "Writer of " + place,
                       {{"c1.xhtml", "c1.xhtml", place + " Road",
                         opening + e2e::prose("The road to " + place, 8)}});
}

class StudyJourneyTest : public ::testing::Test
{
protected:
    ProgramRun run(const QStringList &script) const
    {
        ProgramRun done =
            e2e::runScripted(QStringLiteral(TESSIK_READER_EXE), home.path(), script, kRunMs);
        e2e::expectEndedWell(done, "executable");
        return done;
    }

    // Imports the book of `place` and highlights its five phrases, one in each colour.
    void highlightBook(const std::string &place, bool first)
    {
        const QString path = home.path() + "/Books/" + QString::fromStdString(place) + ".epub";
        QDir().mkpath(home.path() + "/Books");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = bookOf(place);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        file.close();
        QStringList script{
            "ready", first ? "click library-welcome-import" : "click library-import-button",
            "file " + path, "open " + QString::fromStdString(place) + " Tales", "page"};
        QStringList drawn;
        for (qsizetype i = 0; i < kPhrases.size(); ++i) {
            drawn.append(kDrawn.at(i));
            script << "select " + kPhrases.at(i).second << "wait selected-text-menu"
                   << "click selected-text-color-" + kPhrases.at(i).first
                   << "highlights " + drawn.join(", ");
        }
        script << "quit";
        run(script);
    }

    QTemporaryDir home;
};

TEST_F(StudyJourneyTest, HighlightsOfThreeBooksAreNarrowedOpenedAndStudied)
{
    highlightBook("Ashgrove", true);
    highlightBook("Brightwater", false);
    highlightBook("Cinderfell", false);
    if (HasFailure())
        return;

    // Chips, the picker beside the list and the search narrow the list; a highlight opens in
    // its own book, at its passage.
    const ProgramRun narrowed =
        run({"ready", "click app-tab-notes", "label notes-status 3 highlights",
             "click app-highlight-filter-Yellows", "label notes-status 15 highlights",
             "click app-highlight-filter-Greens", "label notes-status 3 highlights",
             "type book-picker-search Brightwater", "label book-picker-count 1",
             "click book-picker-row-?*", "label notes-status 1 highlight", "shown notes-entries",
             "click book-picker-row-", "label notes-status 3 highlights",
             "type notes-search Cinderfell", "label notes-status 1 highlight",
             "click app-highlight-open-*", "page", "quit"});
    // A book's title and author sit in the row's line as isolates of their own direction.
    const std::string listed = narrowed.detail("shown notes-entries");
    EXPECT_NE(listed.find("green meadow waited | \u2068Brightwater Tales\u2069"), std::string::npos)
        << listed;
    EXPECT_EQ(listed.find("Ashgrove"), std::string::npos) << listed;
    const std::string page = narrowed.detail("page");
    EXPECT_NE(page.find("In Cinderfell the green meadow waited"), std::string::npos) << page;

    // The three yellow highlights as flashcards: keys, a tap and swipes; a 31 px swipe moves
    // nothing (the Left that follows lands on the second card, not the first).
    const QString shot =
        QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/study-highlight-card-answer.png";
    const ProgramRun studied = run({"ready",
                                    "click app-tab-notes",
                                    "label notes-status 3 highlights",
                                    "click notes-study",
                                    "label flashcard-progress 1 / 3",
                                    "key Right flashcards-panel",
                                    "label flashcard-progress 2 / 3",
                                    "drag flashcard-surface -32 0",
                                    "label flashcard-progress 3 / 3",
                                    "drag flashcard-surface 31 0",
                                    "key Left flashcards-panel",
                                    "label flashcard-progress 2 / 3",
                                    "drag flashcard-surface 32 0",
                                    "label flashcard-progress 1 / 3",
                                    "click flashcard-surface",
                                    "wait answer",
                                    "key Space flashcards-panel",
                                    "wait question",
                                    "key Space flashcards-panel",
                                    "wait answer",
                                    "shown answer",
                                    "screenshot " + shot,
                                    "key Escape flashcards-panel",
                                    "gone flashcards-panel",
                                    "wait notes-view",
                                    "label notes-status 3 highlights",
                                    "quit"});
    const std::string answer = studied.detail("shown answer");
    EXPECT_NE(answer.find(" Tales"), std::string::npos) << answer;
}

// A deck is fixed when it opens: the highlights of a book removed while the deck is shown keep
// their cards' places, which then say so, and the deck's count stays.
TEST_F(StudyJourneyTest, HighlightsRemovedWhileTheirDeckIsOpenKeepTheirPlaces)
{
    highlightBook("Ashgrove", true);
    highlightBook("Brightwater", false);
    if (HasFailure())
        return;
    // The two yellow highlights, newest first: Brightwater's, then Ashgrove's.
    const QString removed = "label question This highlight was removed after the deck was opened.";
    const ProgramRun done =
        run({"ready", "click app-tab-notes", "label notes-status 2 highlights", "click notes-study",
             "label flashcard-progress 1 / 2", "label question amber lantern glowed",
             "remove-book Brightwater Tales", removed, "label flashcard-progress 1 / 2",
             "key Right flashcards-panel", "label flashcard-progress 2 / 2",
             "label question amber lantern glowed", "key Left flashcards-panel",
             "label flashcard-progress 1 / 2", removed, "key Escape flashcards-panel",
             "gone flashcards-panel", "label notes-status 1 highlight", "quit"});
    EXPECT_FALSE(done.detail("remove-book Brightwater Tales").empty());
}

// A pack for the Ashgrove book: two terms of its first page, with their meanings.
QByteArray packFile(const QString &bookName, const QJsonValue &revision,
                    const QJsonArray &entries = {})
{
    QJsonArray list = entries;
    if (list.isEmpty()) {
        list = QJsonArray{
            QJsonObject{{"id", "e1"},
                        {"term", "lantern"},
                        {"definition", QJsonObject{{"partOfSpeech", "noun"},
                                                   {"definition", "A lamp with a case."},
                                                   {"translation", "farol"}}}},
            QJsonObject{{"id", "e2"},
                        {"term", "meadow"},
                        {"definition", QJsonObject{{"definition", "A field of grass."}}}}};
    }
    return QJsonDocument(QJsonObject{{"format", "tessik-vocabulary-pack"},
                                     {"version", 1},
                                     {"bookName", bookName},
                                     {"revision", revision},
                                     {"entries", list}})
        .toJson();
}

// The book of Ashgrove and its pack, written into the Books folder of `home`: their paths.
std::pair<QString, QString> writeBookAndPack(const QString &home)
{
    QDir().mkpath(home + "/Books");
    const QString book = home + "/Books/Ashgrove.epub";
    const QString pack = home + "/Books/pack.json";
    for (const auto &[path, bytes] :
         {std::pair{book, QByteArray::fromStdString(bookOf("Ashgrove"))},
          std::pair{pack, packFile("Ashgrove pack", 1)}}) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    return {book, pack};
}

// The steps that import the book and open it, then import its pack from the reader's tools.
QStringList packImported(const QString &book, const QString &pack)
{
    return {"click library-welcome-import",
            "file " + book,
            "open Ashgrove Tales",
            "page",
            "tap-until reader-tools",
            "click reader-tools",
            "click reader-tools-vocabulary-pack",
            "file " + pack,
            "label-seen app-message Vocabulary pack imported successfully."};
}

// The book's pack imported, imported again, refused when hostile, replaced and removed through
// the pack panel; its terms studied as the chapter's flashcards.
TEST_F(StudyJourneyTest, APackIsImportedRefusedReplacedStudiedAndRemoved)
{
    auto save = [&](const QString &name, const QByteArray &bytes) {
        const QString path = home.path() + "/Books/" + name;
        QDir().mkpath(home.path() + "/Books");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const QString book = save("Ashgrove.epub", QByteArray::fromStdString(bookOf("Ashgrove")));
    const QString first = save("first.json", packFile("<i>Ashgrove</i> pack", 1));
    const QString second = save("second.json", packFile("<i>Ashgrove</i> pack", 2));
    const QString notJson = save("not-json.json", "{\"format\": ");
    const QString longTerm =
        save("long-term.json",
             packFile("Long", 1,
                      {QJsonObject{{"id", "x"},
                                   {"term", QString(201, QLatin1Char('a'))},
                                   {"definition", QJsonObject{{"definition", "d"}}}}}));
    const QJsonObject entry{
        {"id", "e1"}, {"term", "lantern"}, {"definition", QJsonObject{{"definition", "d"}}}};
    const QString twice = save("twice.json", packFile("Twice", 1, {entry, entry}));
    const QString markup = save(
        "markup.json", packFile("Markup", 1,
                                {QJsonObject{{"id", "m"},
                                             {"term", "<b>lamp</b>"},
                                             {"definition", QJsonObject{{"definition", "d"}}}}}));
    const QByteArray empty = QJsonDocument(QJsonObject{{"format", "tessik-vocabulary-pack"},
                                                       {"version", 1},
                                                       {"bookName", "Empty"},
                                                       {"revision", 1},
                                                       {"entries", QJsonArray()}})
                                 .toJson();
    const QString noEntries = save("no-entries.json", empty);
    QByteArray huge = packFile("Huge", 1);
    huge.append(QByteArray(10000001 - huge.size(), ' '));
    const QString tooLarge = save("too-large.json", huge);

    const QString shot =
        QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots/study-flashcard-answer.png";
    QStringList script{
        "ready", "click library-welcome-import", "file " + book, "open Ashgrove Tales", "page",
        // No pack yet: the tools' row goes straight to the file panel.
        "tap-until reader-tools", "click reader-tools", "click reader-tools-vocabulary-pack",
        "file " + notJson,
        "label-seen app-message Vocabulary pack import failed:", "tap-until reader-tools",
        "click reader-tools", "click reader-tools-vocabulary-pack", "file " + first,
        "label-seen app-message Vocabulary pack imported successfully.", "tap-until reader-tools",
        "click reader-tools", "click reader-tools-vocabulary-pack",
        "label vocabulary-pack-name <i>Ashgrove</i> pack",
        "label vocabulary-pack-revision Revision 1", "click vocabulary-pack-import",
        "file " + first, "label-seen app-message This vocabulary pack is already imported."};
    const QList<std::pair<QString, QString>> refused{{longTerm, "is 201 characters long"},
                                                     {twice, "repeats the id"},
                                                     {markup, "holds markup"},
                                                     {noEntries, "it has no entries."},
                                                     {tooLarge, "at most 10000000 bytes"}};
    for (const auto &[file, fault] : refused)
        script << "click vocabulary-pack-import"
               << "file " + file << "label vocabulary-pack-error " + fault
               << "label vocabulary-pack-revision Revision 1";
    script << "click vocabulary-pack-import"
           << "file " + second << "label vocabulary-pack-revision Revision 2"
           << "click overlay-close"
           << "gone vocabulary-pack-panel"
           // The chapter's pack terms as flashcards; an answer shows the pack's meaning.
           << "tap-until reader-contents"
           << "click reader-contents"
           << "click contents-menu-0"
           << "click contents-review-vocabulary"
           << "wait flashcard-surface"
           << "label flashcard-pack-label Vocabulary pack"
           << "click flashcard-surface"
           << "wait answer"
           << "shown answer"
           << "screenshot " + shot << "key Escape flashcards-panel"
           << "gone flashcards-panel"
           // Removed: the panel closes and the tools' row asks for a file again.
           << "tap-until reader-tools"
           << "click reader-tools"
           << "click reader-tools-vocabulary-pack"
           << "click vocabulary-pack-remove"
           << "click vocabulary-pack-remove-confirm"
           << "gone vocabulary-pack-panel"
           << "quit";
    const ProgramRun done = run(script);
    const std::string answer = done.detail("shown answer");
    EXPECT_NE(answer.find("A lamp with a case."), std::string::npos) << answer;
}

// With green as a vocabulary colour chosen in the settings and the book's pack imported, a tap
// on an underlined word of the page shows its vocabulary window, and "Highlight in this book"
// opens the highlight editor on that word with the pack's meaning.
TEST_F(StudyJourneyTest, ATappedPackWordIsHighlightedWithThePacksMeaning)
{
    const auto [book, pack] = writeBookAndPack(home.path());
    const ProgramRun done =
        run(QStringList{"ready", "click app-settings-button", "wait app-settings",
                        "click app-settings-greens-vocabulary-switch",
                        "property app-settings-greens-vocabulary-switch value true",
                        "click app-settings-back"} +
            packImported(book, pack) +
            QStringList{"tap-word lantern", "wait vocabulary-window",
                        "label vocabulary-term lantern", "click vocabulary-highlight",
                        "wait annotation-panel", "label highlight-passage-text lantern",
                        "shown highlight-definition-column", "quit"});
    EXPECT_NE(done.detail("tap-word lantern").find("lantern"), std::string::npos);
    const std::string meaning = done.detail("shown highlight-definition-column");
    EXPECT_NE(meaning.find("A lamp with a case."), std::string::npos) << meaning;
    EXPECT_NE(meaning.find("farol"), std::string::npos) << meaning;
}

// The message bar hides itself a few seconds after it shows: a step that looks only once it has
// hidden still reads what it said.
TEST_F(StudyJourneyTest, AMessageIsReadAfterTheBarHasHiddenItself)
{
    const auto [book, pack] = writeBookAndPack(home.path());
    QStringList script = QStringList{"ready"} + packImported(book, pack);
    const QString read = script.takeLast();
    const ProgramRun done =
        run(script + QStringList{"seen app-message", "gone app-message", read, "quit"});
    EXPECT_EQ(done.detail(read), "Vocabulary pack imported successfully.");
}

} // namespace

// Results of a search name places in the book it ran in: another book opens with none of them.
TEST_F(StudyJourneyTest, AnotherBookOpensWithNoSearchResultsOfTheFirst)
{
    highlightBook("Ashgrove", true);
    highlightBook("Brightwater", false);
    if (HasFailure())
        return;
    run({"ready", "open Ashgrove Tales", "page", "key Ctrl+F", "wait overlay-*-search",
         "type search-field meadow", "key Return search-field", "wait search-result-0",
         "key Escape", "gone search-panel", "tap-until reader-back", "click reader-back",
         "open Brightwater Tales", "page", "key Ctrl+F", "wait overlay-*-search",
         "label search-total 0 matches", "gone search-result-0", "quit"});
}

// Quitting while the chapter's deck is open ends the program cleanly: the deck's closing reaches
// for the page and the controller as the window goes away.
TEST_F(StudyJourneyTest, QuittingWithTheChapterDeckOpenEndsWell)
{
    const auto [book, pack] = writeBookAndPack(home.path());
    run(QStringList{"ready"} + packImported(book, pack) +
        QStringList{"tap-until reader-contents", "click reader-contents", "click contents-menu-0",
                    "click contents-review-vocabulary", "wait flashcard-surface",
                    "label flashcard-progress 1 / 2", "quit"});
}

// A reader's book with a thousand highlights: the drawer opens on them all and its search
// narrows them. The highlights come in through a backup, the way a reader brings years of them
// to a new home: one highlight made in the book is saved, copied a thousand times over in the
// file and restored.
TEST_F(StudyJourneyTest, AThousandHighlightsAreListedAndSearchedInTheDrawer)
{
    highlightBook("Ashgrove", true);
    if (HasFailure())
        return;
    const QString backup = home.path() + "/Books/highlights.json";
    run({"ready", "click app-settings-button", "click app-settings-backup-export", "file " + backup,
         "wait app-settings-backup-message", "quit"});
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // The books are keyed by the hash of their file.
    QJsonObject books = saved.value("books").toObject();
    ASSERT_EQ(books.size(), 1);
    const QString hash = books.keys().first();
    QJsonObject book = books.value(hash).toObject();
    const QJsonArray made = book.value("highlights").toArray();
    ASSERT_EQ(made.size(), kPhrases.size());
    static constexpr int kCount = 1000;
    QJsonArray highlights;
    for (int i = 0; i < kCount; ++i) {
        QJsonObject copy = made.at(i % made.size()).toObject();
        copy.insert("id", QStringLiteral("restored-%1").arg(i));
        // Every tenth carries a note the search finds: 100 of them.
        copy.insert("note", i % 10 == 3 ? QStringLiteral("lamp room %1").arg(i) : QString());
        copy.insert("createdAt", copy.value("createdAt").toDouble() + i);
        copy.insert("updatedAt", copy.value("updatedAt").toDouble() + i);
        highlights.append(copy);
    }
    book.insert("highlights", highlights);
    books.insert(hash, book);
    saved.insert("books", books);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(saved).toJson(QJsonDocument::Compact));
    file.close();

    const ProgramRun done = run(
        {"ready", "click app-settings-button", "click app-settings-backup-import", "file " + backup,
         "label app-settings-backup-message Restored", "click app-settings-back",
         "open Ashgrove Tales", "page", "tap-until reader-highlights", "click reader-highlights",
         "wait reader-highlight-card-restored-0",
         QStringLiteral("label reader-highlights-count %1 highlights").arg(kCount + 5),
         "type reader-highlights-search LAMP", "label reader-highlights-summary 100 results",
         "wait reader-highlight-card-restored-3", "gone reader-highlight-card-restored-0", "quit"});
    EXPECT_EQ(done.detail("label reader-highlights-summary"), "100 results · In reading order");
}

// The chapter's deck keeps the keyboard: after its source menu closes, on a choice or on
// Escape, the arrows move through the cards with no click on the deck first.
TEST_F(StudyJourneyTest, TheChapterDeckTakesTheKeysAgainAfterItsSourceMenu)
{
    const auto [book, pack] = writeBookAndPack(home.path());
    run(QStringList{"ready"} + packImported(book, pack) +
        QStringList{"tap-until reader-contents",      "click reader-contents",
                    "click contents-menu-0",          "click contents-review-vocabulary",
                    "wait flashcard-surface",         "label flashcard-progress 1 / 2",
                    "click flashcard-source-filter",  "wait flashcard-source-pack",
                    "click flashcard-source-pack",    "gone flashcard-source-menu",
                    "label flashcard-progress 1 / 2", "key Right",
                    "label flashcard-progress 2 / 2", "click flashcard-source-filter",
                    "wait flashcard-source-menu",     "key Escape",
                    "gone flashcard-source-menu",     "key Left",
                    "label flashcard-progress 1 / 2", "key Escape",
                    "gone flashcards-panel",          "quit"});
}
