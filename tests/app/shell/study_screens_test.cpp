#include "book_picker.h"
#include "flashcards_panel.h"
#include "notes_view.h"
#include "screens_fixture.h"
#include "words_view.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::FakeReply;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QStringList kColors{"Yellows", "Greens", "Blues", "Oranges", "Pinks"};

// Three books with a highlight in every colour each; the fake page filters them like the
// runtime: by colour, book and search text, 20 to a page.
QJsonArray library()
{
    QJsonArray items;
    const QStringList books{"b1", "b2", "b3"};
    for (const QString &book : books) {
        for (const QString &color : kColors) {
            const QString id = book + "-" + color;
            items.append(QJsonObject{{"id", id},
                                     {"category", color},
                                     {"text", "Passage " + id + " <b>not bold</b>"},
                                     {"readerNote", color == "Greens" ? "note of " + id : ""},
                                     {"title", "Title " + book},
                                     {"author", "Author " + book},
                                     {"readerBookId", book},
                                     {"readerAnnotationId", "a-" + id}});
        }
    }
    return items;
}

QJsonObject notesReply(const QJsonObject &args)
{
    QJsonArray matches;
    for (const QJsonValue &value : library()) {
        const QJsonObject item = value.toObject();
        if (!args["category"].toString().isEmpty() && item["category"] != args["category"])
            continue;
        if (!args["book"].toString().isEmpty() && item["readerBookId"] != args["book"])
            continue;
        if (!item["text"].toString().contains(args["query"].toString(), Qt::CaseInsensitive))
            continue;
        matches.append(item);
    }
    const qint64 offset = args["offset"].toInteger();
    QJsonArray page;
    for (qint64 i = offset; i < std::min<qint64>(matches.size(), offset + 20); ++i)
        page.append(matches.at(i));
    QJsonArray books;
    for (const char *book : {"b1", "b2", "b3"})
        books.append(QJsonObject{{"id", book},
                                 {"title", QString("Title ") + book},
                                 {"author", QString("Author ") + book},
                                 {"colors", QJsonArray::fromStringList(kColors)}});
    return {{"items", page},   {"total", matches.size()}, {"offset", offset},
            {"pageSize", 20},  {"books", books},          {"flashcardsSnapshot", "snap-1"},
            {"categories", QJsonArray{QJsonObject{{"name", "Yellows"}, {"count", 3}}}}};
}

QStringList cardIds(QWidget *root)
{
    QStringList ids;
    for (QWidget *card : root->findChildren<QWidget *>()) {
        if (card->objectName().startsWith("app-highlight-card-") && card->isVisibleTo(root))
            ids.append(card->objectName().mid(19));
    }
    ids.sort();
    return ids;
}

QJsonObject deckPage(qint64 offset, qint64 count, qint64 total)
{
    QJsonArray items;
    for (qint64 i = offset; i < std::min(offset + count, total); ++i)
        items.append(QJsonObject{{"text", "Card " + QString::number(i)},
                                 {"term", "term " + QString::number(i)},
                                 {"category", "Greens"},
                                 {"readerNote", "note " + QString::number(i)}});
    return {{"items", items}, {"offset", offset}, {"total", total}};
}

class StudyScreensTest : public ScreensTest
{
protected:
    StudyScreensTest()
    {
        transport->on("app.notes", [](const QJsonObject &command) {
            return FakeReply::value(notesReply(command));
        });
    }

    void showNotes(QSize size = {1300, 800})
    {
        mount(size);
        run(controller->selectTab("notes"));
        ASSERT_TRUE(waitUntil([&] { return !controller->notesLoading; }));
        drainEvents();
    }
    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        drainEvents();
    }
    void settleNotes()
    {
        ASSERT_TRUE(waitUntil([&] { return !controller->notesLoading; }));
        drainEvents();
    }
    QString status() const { return visible<QLabel>("notes-status")->text(); }
    QStringList shownCards() const { return cardIds(visible("notes-view")); }
};

} // namespace

TEST_F(StudyScreensTest, ChipsBookPickerAndSearchNarrowTheHighlights)
{
    showNotes();
    EXPECT_EQ(shownCards(), (QStringList{"b1-Yellows", "b2-Yellows", "b3-Yellows"}));
    EXPECT_EQ(status(), "3 highlights");

    // The selected chip again: every colour.
    click(visible("app-highlight-filter-Yellows"));
    settleNotes();
    EXPECT_EQ(argsOf(transport->last("app.notes"))["category"], "");
    EXPECT_EQ(shownCards().size(), 15);
    click(visible("app-highlight-filter-Greens"));
    settleNotes();
    EXPECT_EQ(shownCards(), (QStringList{"b1-Greens", "b2-Greens", "b3-Greens"}));

    // The embedded picker on a wide window.
    click(visible("book-picker-row-b2"));
    settleNotes();
    EXPECT_EQ(argsOf(transport->last("app.notes"))["book"], "b2");
    EXPECT_EQ(shownCards(), QStringList{"b2-Greens"});
    EXPECT_EQ(status(), "1 highlight");

    // The search field.
    click(visible("book-picker-row-"));
    settleNotes();
    auto *search = visible("notes-search")->findChild<QLineEdit *>();
    QTest::keyClicks(search, "b3-gr");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return controller->notesQuery == "b3-gr"; }));
    settleNotes();
    EXPECT_EQ(shownCards(), QStringList{"b3-Greens"});

    // The passage and the note are shown as they are, never as markup.
    auto *text = visible<QLabel>("app-highlight-text");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), "Passage b3-Greens <b>not bold</b>");
    EXPECT_EQ(visible<QLabel>("app-highlight-note-text")->text(), "note of b3-Greens");
}

TEST_F(StudyScreensTest, BookSelectorOverlayClosesThenReloads)
{
    showNotes({900, 800});
    EXPECT_FALSE(visible("book-picker-embedded")) << "the side column is for wide windows";
    auto *selector = visible<QPushButton>("highlights-book-selector");
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->accessibleName(), "Filter by book: All books, Entire library");
    click(selector);
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "notes-book"; }));
    drainEvents();
    auto *pickerSearch = visible("book-picker-search")->findChild<QLineEdit *>();
    QTest::keyClicks(pickerSearch, "author b1");
    QTest::keyClick(pickerSearch, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(visible<QLabel>("book-picker-count")->text(), "1");
    EXPECT_FALSE(visible("book-picker-row-b2"));
    click(visible("book-picker-row-b1"));
    ASSERT_TRUE(waitUntil([&] { return controller->notesBook == "b1"; }));
    settleNotes();
    EXPECT_TRUE(controller->current().overlays.isEmpty());
    EXPECT_EQ(shownCards(), QStringList{"b1-Yellows"});
    EXPECT_EQ(visible<QPushButton>("highlights-book-selector")->accessibleName(),
              "Filter by book: Title b1, Author b1");
}

// A failed load leaves a page that no longer matches: the status line must not claim to load.
TEST_F(StudyScreensTest, FailedLoadShowsRetryAndAnEmptyStatusLine)
{
    showNotes();
    transport->respondError("app.notes", "storage", "The reader database is closed.");
    click(visible("app-highlight-filter-Blues"));
    settleNotes();
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(visible("notes-error"));
    EXPECT_TRUE(shownCards().isEmpty());
    EXPECT_FALSE(visible<QPushButton>("notes-study")->isEnabled());
    transport->on("app.notes", [](const QJsonObject &command) {
        return FakeReply::value(notesReply(command));
    });
    click(visible("notes-retry"));
    settleNotes();
    EXPECT_EQ(shownCards(), (QStringList{"b1-Blues", "b2-Blues", "b3-Blues"}));
    EXPECT_EQ(status(), "3 highlights");
}

TEST_F(StudyScreensTest, GoToPageDialogRefusesAnythingButAPageOfTheList)
{
    // Three pages of 20.
    transport->on("app.notes", [](const QJsonObject &command) {
        QJsonObject reply = notesReply(command);
        reply.insert("total", 45);
        return FakeReply::value(reply);
    });
    showNotes();
    EXPECT_EQ(visible<QPushButton>("highlights-go-to-page")->text(), "Page 1 of 3");
    click(visible("highlights-go-to-page"));
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "notes-page"; }));
    drainEvents();
    auto *field = visible<QLineEdit>("highlights-page-number");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "1");
    const int requests = transport->count("app.notes");
    for (const char *refused : {"0", "-1", "2.5", "99999999999999999999", "4", "", "two"}) {
        field->setText(refused);
        click(visible("highlights-page-submit"));
        auto *error = visible<QLabel>("highlights-page-error");
        ASSERT_TRUE(error) << refused;
        EXPECT_EQ(error->text(), "Enter a whole number from 1 to 3.") << refused;
        EXPECT_EQ(controller->current().topOverlay(), "notes-page") << refused;
    }
    EXPECT_EQ(transport->count("app.notes"), requests);
    field->setText(" 3 ");
    QPointer<QPushButton> submit = visible<QPushButton>("highlights-page-submit");
    QTest::keyClick(field, Qt::Key_Return);
    // A second submit, while the dialog is still there, does nothing.
    if (submit)
        QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->notesOffset == 40; }));
    EXPECT_EQ(transport->count("app.notes"), requests + 1);
    EXPECT_EQ(argsOf(transport->last("app.notes"))["offset"], 40);
    EXPECT_TRUE(controller->current().overlays.isEmpty());
}

TEST_F(StudyScreensTest, OpenPassageAndEditNoteOpenTheRightBookAndPlace)
{
    showNotes();
    for (const bool edit : {false, true}) {
        if (controller->bookOpen()) {
            run(controller->leaveBook());
            run(controller->selectTab("notes"));
            settleNotes();
        }
        transport->on("app.annotation.resolve", [](const QJsonObject &command) {
            const QJsonObject &args = command;
            return FakeReply::value(QJsonObject{
                {"book", testsupport::bookRecord(args["bookId"].toString())},
                {"annotation", QJsonObject{{"id", args["annotationId"]}}}});
        });
        transport->respond("annotation.navigate", QJsonValue());
        transport->respond("annotation.editor.open", QJsonValue());
        const QString key = edit ? "app-highlight-edit-b2-Yellows" : "app-highlight-open-b2-Yellows";
        click(visible<QPushButton>(key));
        ASSERT_TRUE(waitUntil([&] { return controller->current().bookId == "b2"; })) << edit;
        ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.navigate") > 0; }));
        EXPECT_EQ(argsOf(transport->last("app.annotation.resolve"))["annotationId"],
                  "a-b2-Yellows");
        EXPECT_EQ(argsOf(transport->last("annotation.navigate"))["annotationId"], "a-b2-Yellows");
        if (edit) {
            ASSERT_TRUE(
                waitUntil([&] { return controller->current().topOverlay() == "annotate"; }));
        }
    }
}

TEST_F(StudyScreensTest, FlashcardsMoveAndFlipByKeysTapsAndSwipes)
{
    transport->on("app.flashcards.open", [](const QJsonObject &) {
        QJsonObject page = deckPage(0, 3, 3);
        page.insert("session", "deck-1");
        return FakeReply::value(page);
    });
    transport->respond("app.flashcards.close", QJsonObject());
    showNotes();
    click(visible("notes-study"));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
    drainEvents();
    const QJsonObject open = argsOf(transport->last("app.flashcards.open"));
    EXPECT_EQ(open["source"], "notes");
    EXPECT_EQ(open["category"], "Yellows");
    EXPECT_EQ(open["snapshot"], "snap-1");
    auto *panel = visible<study::FlashcardsPanel>("flashcards-panel");
    ASSERT_TRUE(panel);
    auto progress = [&] { return visible<QLabel>("flashcard-progress")->text(); };
    auto answer = [&] { return visible("answer") != nullptr; };
    auto step = [&](const std::function<void()> &act) {
        act();
        drainEvents();
        drainEvents();
    };
    auto key = [&](Qt::Key k, bool repeat = false) {
        return [=] {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(panel, &press);
        };
    };
    auto swipe = [&](int dx) {
        return [=, this] {
            QWidget *card = visible("flashcard-surface");
            const QPoint from = card->rect().center();
            QTest::mousePress(card, Qt::LeftButton, {}, from);
            QTest::mouseMove(card, from + QPoint(dx / 2, 0));
            QTest::mouseRelease(card, Qt::LeftButton, {}, from + QPoint(dx, 0));
        };
    };
    EXPECT_EQ(progress(), "1 / 3");
    EXPECT_EQ(visible<QLabel>("question")->text(), "term 0");

    struct Step
    {
        const char *name;
        std::function<void()> act;
        const char *progress;
        bool answer;
    };
    const Step steps[] = {
        {"Right", key(Qt::Key_Right), "2 / 3", false},
        {"Right held down repeats nothing", key(Qt::Key_Right, true), "2 / 3", false},
        {"Space", key(Qt::Key_Space), "2 / 3", true},
        {"Space held down repeats nothing", key(Qt::Key_Space, true), "2 / 3", true},
        {"Left", key(Qt::Key_Left), "1 / 3", false},
        {"Left on the first card stays", key(Qt::Key_Left), "1 / 3", false},
        {"a tap flips", [&] { click(visible("flashcard-surface")); }, "1 / 3", true},
        {"a 31 px swipe does nothing", swipe(-31), "1 / 3", true},
        {"a 32 px swipe left moves on", swipe(-32), "2 / 3", false},
        {"a 32 px swipe right moves back", swipe(32), "1 / 3", false},
        {"a 31 px swipe right does nothing", swipe(31), "1 / 3", false},
    };
    for (const Step &s : steps) {
        step(s.act);
        EXPECT_EQ(progress(), s.progress) << s.name;
        EXPECT_EQ(answer(), s.answer) << s.name;
    }
    step(key(Qt::Key_Space));
    EXPECT_EQ(visible<QLabel>("flashcard-book-title"), nullptr);
    ASSERT_TRUE(answer());

    // Escape leaves the flashcards only, and the deck's session is closed.
    const QStringList before = controller->current().overlays;
    EXPECT_EQ(before, QStringList{"flashcards"});
    step(key(Qt::Key_Escape));
    ASSERT_TRUE(waitUntil([&] { return controller->current().overlays.isEmpty(); }));
    EXPECT_EQ(controller->current().tab, "notes");
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.flashcards.close") == 1; }));
    EXPECT_EQ(argsOf(transport->last("app.flashcards.close"))["session"], "deck-1");
}

TEST_F(StudyScreensTest, AnEmptyOrFailedDeckSaysSo)
{
    showNotes();
    transport->respond("app.flashcards.close", QJsonObject());
    transport->respond("app.flashcards.open",
                       QJsonObject{{"session", "s"}, {"items", QJsonArray()}, {"total", 0}});
    click(visible("notes-study"));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("flashcard-progress")->text(), "0 / 0");
    EXPECT_EQ(visible<QLabel>("empty-state-title")->text(), "No cards to study");
    run(controller->back());
    transport->respondError("app.flashcards.open", "session", "Unknown study session.");
    click(visible("notes-study"));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcards-error"); }));
    EXPECT_EQ(visible<QLabel>("flashcards-error")->text(), "session: Unknown study session.");
    EXPECT_FALSE(visible("flashcards-retry")) << "only a chapter deck offers Retry";
}

TEST_F(StudyScreensTest, VocabularyTabListsEntriesAndExplainsAnEmptyList)
{
    transport->respond("app.words", QJsonObject{{"items", QJsonArray()},
                                                {"total", 0},
                                                {"colors", QJsonArray()}});
    mount();
    run(controller->selectTab("words"));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("empty-state-title")->text(), "Choose your vocabulary colors");
    EXPECT_FALSE(visible<QPushButton>("words-study")->isEnabled());

    const QJsonObject entry{{"term", "<i>ephemeral</i>"},
                            {"normalized", "ephemeral"},
                            {"bookCount", 1},
                            {"occurrenceCount", 3},
                            {"books", QJsonArray{QJsonObject{{"title", "T1"}, {"author", "A1"}}}}};
    transport->respond("app.words", QJsonObject{{"items", QJsonArray{entry}},
                                                {"total", 1},
                                                {"colors", QJsonArray{"Greens"}}});
    run(controller->refreshWords(0));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("words-total")->text(), "Top 1 vocabulary entries");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->text(), "<i>ephemeral</i>");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->textFormat(), Qt::PlainText);
    EXPECT_EQ(visible<QLabel>("vocabulary-counts")->text(), "1 book   3 entries");
    EXPECT_FALSE(visible("vocabulary-book-title"));
    click(visible("vocabulary-toggle-ephemeral"));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("vocabulary-book-title")->text(), "T1");
    EXPECT_TRUE(visible<QPushButton>("words-study")->isEnabled());
}
