/*
 * Drives the highlights, vocabulary, flashcard and vocabulary pack screens of a running app widget
 * against a fake transport, and checks what they show and which commands they send. A test first
 * gives the transport its canned answers by command name, then mounts the app and acts through
 * clicks, keys or controller calls. It then waits for a controller flag, an overlay or a widget,
 * drains the event queue, and finds widgets again by object name. The fixture's `controller`,
 * `transport` and `app` are shared by all steps of a test, so each step starts from the state the
 * last one left. Answers must be set before the action that asks for them, since the request goes
 * out during that action.
 */
#include "screens_fixture.h"
#include "study/book_picker.h"
#include "study/definition_card.h"
#include "study/flashcards_panel.h"
#include "study/notes_view.h"
#include "study/words_view.h"
#include "ui/app_scrollable_header.h"
#include "ui/fading_tap_row.h"
#include "ui/text_scale.h"

#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVariantAnimation>

using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::FakeReply;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

// Each fake book has one highlight per name here, so the full library is 3 books times 5 colours,
// 15 highlights. Adding a colour changes the count that the first test expects with no filter set.
const QStringList kColors{"Yellows", "Greens", "Blues", "Oranges", "Pinks"};

// Three books with a highlight in every colour each; the fake page filters them like the
// runtime: by colour, book and search text, 20 to a page.
QJsonArray library()
{
    // Ids join book and colour, such as "b2-Greens", so a test can name the cards it expects after
    // a filter. The passage text holds the id too, which makes it searchable, and a tag that must
    // reach the screen as typed. Only the "Greens" highlights have a note.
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

// Builds the whole answer to `app.notes` from the command's arguments: the filters run over the
// full library first, then the page is cut from what is left. A missing argument reads as an empty
// string or 0, so an empty command gives the first page of everything.
QJsonObject notesReply(const QJsonObject &args)
{
    QJsonArray matches;
    for (const QJsonValue &value : library()) {
        const QJsonObject item = value.toObject();
        // An empty category means every colour, which is what the screen sends when its selected
        // chip is tapped off. Without the empty check, that request would match nothing.
        if (!args["category"].toString().isEmpty() && item["category"] != args["category"])
            continue;
        if (!args["book"].toString().isEmpty() && item["readerBookId"] != args["book"])
            continue;
        // `contains` is true for an empty string, so no separate check is needed for a missing
        // query. The match ignores case: "b3-gr" finds "Passage b3-Greens".
        if (!item["text"].toString().contains(args["query"].toString(), Qt::CaseInsensitive))
            continue;
        matches.append(item);
    }
    const qint64 offset = args["offset"].toInteger();
    QJsonArray page;
    // The upper bound is the smaller of the matches and the page end, so a short list gives a
    // short page and an offset past the end gives an empty one. With 15 matches and offset 0 the
    // loop stops at 15, not 20.
    for (qint64 i = offset; i < std::min<qint64>(matches.size(), offset + 20); ++i)
        page.append(matches.at(i));
    // The book list is the same whatever the filter, so the picker keeps all its rows when the
    // highlights are narrowed to one book.
    QJsonArray books;
    for (const char *book : {"b1", "b2", "b3"})
        books.append(QJsonObject{{"id", book},
                                 {"title", QString("Title ") + book},
                                 {"author", QString("Author ") + book},
                                 {"colors", QJsonArray::fromStringList(kColors)}});
    // `total` counts the matches before paging, because the status line and the pager are worked
    // out from it. The snapshot name is the one the flashcards test expects to be sent back when a
    // deck is opened from this list.
    return {{"items", page},
            {"total", matches.size()},
            {"offset", offset},
            {"pageSize", 20},
            {"books", books},
            {"flashcardsSnapshot", "snap-1"},
            {"categories", QJsonArray{QJsonObject{{"name", "Yellows"}, {"count", 3}}}}};
}

// Finds cards by their object name and leaves out those hidden within `root`. The result is sorted
// as text, so comparisons do not depend on the order in which the widgets were created.
QStringList cardIds(QWidget *root)
{
    QStringList ids;
    for (QWidget *card : root->findChildren<QWidget *>()) {
        // The prefix "app-highlight-card-" is 19 characters long, so `mid(19)` leaves the bare id:
        // "app-highlight-card-b1-Yellows" becomes "b1-Yellows". The number must follow the prefix
        // if the object name changes.
        if (card->objectName().startsWith("app-highlight-card-") && card->isVisibleTo(root))
            ids.append(card->objectName().mid(19));
    }
    ids.sort();
    return ids;
}

// The cards a reader meets scrolling the list from its top to its end (only those near the view
// exist at any moment); the list is left at its top.
QStringList listedCards(QWidget *root)
{
    // An absent or hidden list counts as an empty one. That is how a test sees that no cards are
    // shown when the list has given way to an error.
    auto *list = root->findChild<QAbstractScrollArea *>("notes-entries");
    if (!list || !list->isVisibleTo(root))
        return {};
    QScrollBar *bar = list->verticalScrollBar();
    // A set, because a card near the edge of one screenful is met again in the next and must count
    // once.
    QSet<QString> ids;
    // Steps down one view height at a time. `setValue` clamps to the maximum, so the last step
    // lands on the end and the check below stops the loop. The maximum is read afresh on each
    // pass, as it can change while cards are made and measured.
    for (int y = 0;; y += list->viewport()->height()) {
        bar->setValue(y);
        // The cards for the new position are made while events are handled, so they must be
        // drained before the list is read.
        drainEvents();
        for (const QString &id : cardIds(list))
            ids.insert(id);
        if (bar->value() >= bar->maximum())
            break;
    }
    bar->setValue(0);
    drainEvents();
    // `QSet` has no fixed order. Sorting as text puts "h10" before "h2", which matters when an
    // expected list is written by hand.
    QStringList sorted(ids.cbegin(), ids.cend());
    sorted.sort();
    return sorted;
}

// Sixty highlights of the three books, twenty to a page; `notes` gives some of them a note.
QJsonObject sixtyHighlights(const QJsonObject &args, const QHash<QString, QString> &notes = {})
{
    // Starts from the ordinary answer so that books, colours and snapshot stay equal from one
    // reply to the next, then replaces only the highlights and the total. The page step test needs
    // this, as it expects the book rows and chips to be left alone.
    QJsonObject reply = notesReply(args);
    const qint64 offset = args["offset"].toInteger();
    QJsonArray items;
    for (qint64 i = offset; i < std::min<qint64>(offset + 20, 60); ++i) {
        const QString id = "h" + QString::number(i);
        // The colour is "Blues" whatever filter was asked for, so the chosen chip does not affect
        // these pages. An id that is not in `notes` gets an empty note.
        items.append(QJsonObject{{"id", id},
                                 {"category", "Blues"},
                                 {"text", "Passage " + QString::number(i)},
                                 {"readerNote", notes.value(id)}});
    }
    reply["items"] = items;
    reply["total"] = 60;
    return reply;
}

// Cards are numbered by their place in the whole deck, and the page is cut short at `total`:
// `deckPage(0, 3, 3)` holds "term 0" to "term 2". It carries no session, so callers add one before
// using it as the answer to an open command.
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

// Sets up the app with a working highlights library and holds the steps that most tests share.
// gtest makes a new fixture for each test, so answers registered in one test do not reach the
// next.
class StudyScreensTest : public ScreensTest
{
protected:
    // Registering the default answer here lets a test open the highlights at once. A test that
    // needs other data registers its own handler for the same command, which takes the place of
    // this one.
    StudyScreensTest()
    {
        transport->on("app.notes", [](const QJsonObject &command) {
            return FakeReply::value(notesReply(command));
        });
    }

    // Mounts the app at a given size, opens the highlights tab and returns once its first page is
    // drawn. The size matters, as the layout and the side column of books depend on it. The
    // assertion leaves only this helper when it fails, not the calling test.
    void showNotes(QSize size = {1300, 800})
    {
        mount(size);
        run(controller->selectTab("notes"));
        ASSERT_TRUE(waitUntil([&] { return !controller->notesLoading; }));
        drainEvents();
    }
    // Clicks the middle of the widget and then drains events, so whatever the tap started is drawn
    // or sent when it returns. A null widget fails here instead of crashing on the next line.
    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        drainEvents();
    }
    // Waits for loading to end, not for it to begin, so the load must already be under way when
    // this is called. Where a load starts later, tests first wait for the changed query, book or
    // offset.
    void settleNotes()
    {
        // The flag falls before the widgets are up to date, so the drain after this wait is what
        // makes the new page readable.
        ASSERT_TRUE(waitUntil([&] { return !controller->notesLoading; }));
        drainEvents();
    }
    // A vocabulary entry shown as `term`, found 3 times in one book, "T1" by "A1".
    static QJsonObject wordEntry(const QString &term)
    {
        // `normalized` is fixed while `term` varies, and the entry's widgets are named after the
        // first: "word-ephemeral" and "vocabulary-toggle-ephemeral". A test can therefore show a
        // term with tags in it and still find its row.
        return {{"term", term},
                {"normalized", "ephemeral"},
                {"bookCount", 1},
                {"occurrenceCount", 3},
                {"books", QJsonArray{QJsonObject{{"title", "T1"}, {"author", "A1"}}}}};
    }
    // The vocabulary list is that one entry, of the colour "Greens".
    void respondWords(const QJsonObject &entry)
    {
        transport->respond("app.words", QJsonObject{{"items", QJsonArray{entry}},
                                                    {"total", 1},
                                                    {"colors", QJsonArray{"Greens"}}});
    }
    // Scrolls the list until the card of the highlight `id` is made, then brings its top to the
    // top of the view; none when the list does not hold it.
    QWidget *scrolledToCard(const QString &id) const
    {
        // Only cards near the view exist, so a plain search by name would miss one further down.
        // The first look is made where the list stands now. After that the walk starts from the
        // top and goes down one view height at a time.
        auto *list = visible<QAbstractScrollArea>("notes-entries");
        if (!list)
            return nullptr;
        QScrollBar *bar = list->verticalScrollBar();
        const QString key = "app-highlight-card-" + id;
        for (int y = 0;; y += list->viewport()->height()) {
            if (QWidget *card = list->findChild<QWidget *>(key); card && card->isVisibleTo(list)) {
                // The card's y is measured from the top of the view as it is scrolled now, so
                // adding it to the bar's value brings the card to the top. Near the end of the
                // list the bar clamps, and the card then stays lower in the view.
                bar->setValue(bar->value() + card->y());
                drainEvents();
                // Looked up again because handling events after the scroll may have replaced the
                // widget found above.
                return list->findChild<QWidget *>(key);
            }
            if (bar->value() >= bar->maximum())
                return nullptr;
            bar->setValue(y);
            drainEvents();
        }
    }
    QString status() const { return visible<QLabel>("notes-status")->text(); }
    // Scrolls through the whole list and back to the top, so a scroll position set before this
    // call is lost.
    QStringList shownCards() const { return listedCards(visible("notes-view")); }
};

} // namespace

// The filters add up: each step keeps what the steps before it chose. The expected cards are
// therefore those that pass the colour, the book and the search text together.
TEST_F(StudyScreensTest, ChipsBookPickerAndSearchNarrowTheHighlights)
{
    showNotes();
    EXPECT_EQ(shownCards(), (QStringList{"b1-Yellows", "b2-Yellows", "b3-Yellows"}));
    EXPECT_EQ(status(), "3 highlights");

    // The selected chip again: every colour.
    click(visible("app-highlight-filter-Yellows"));
    // With no colour chosen the command carries an empty category, and all 15 highlights of the
    // library fit on one page.
    settleNotes();
    EXPECT_EQ(argsOf(transport->last("app.notes"))["category"], "");
    EXPECT_EQ(shownCards().size(), 15);
    click(visible("app-highlight-filter-Greens"));
    settleNotes();
    EXPECT_EQ(shownCards(), (QStringList{"b1-Greens", "b2-Greens", "b3-Greens"}));

    // The embedded picker on a wide window.
    click(visible("book-picker-row-b2"));
    settleNotes();
    // The book is sent by its id while "Greens" is still chosen, which leaves one highlight of the
    // three. That one also checks the singular in the status line.
    EXPECT_EQ(argsOf(transport->last("app.notes"))["book"], "b2");
    EXPECT_EQ(shownCards(), QStringList{"b2-Greens"});
    EXPECT_EQ(status(), "1 highlight");

    // The search field.
    click(visible("book-picker-row-"));
    // The row without an id takes the book filter off again. If it were left on "b2", the search
    // for "b3-gr" below would find nothing.
    settleNotes();
    auto *search = visible("notes-search")->findChild<QLineEdit *>();
    // Typing is followed by Return to submit the text. The wait for `notesQuery` comes before
    // settling, because the loading flag may still be down at that moment and the old page would
    // then be read.
    QTest::keyClicks(search, "b3-gr");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return controller->notesQuery == "b3-gr"; }));
    settleNotes();
    EXPECT_EQ(shownCards(), QStringList{"b3-Greens"});

    // The passage and the note are shown as they are, never as markup.
    auto *text = visible<QLabel>("app-highlight-text");
    // A `QLabel` left to detect the format itself would take the tags as markup and show bold
    // text. The plain format has to be set on the label, so it is checked along with the text.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), "Passage b3-Greens <b>not bold</b>");
    EXPECT_EQ(visible<QLabel>("app-highlight-note-text")->text(), "note of b3-Greens");
}

// A step to another page keeps the cards of the page before until the next one is in (they only
// stop taking taps), then builds the new page's cards once; the book rows and the colour chips,
// whose books and counts did not change, stay the very widgets they were.
TEST_F(StudyScreensTest, APageStepBuildsOnlyTheNewPagesCards)
{
    showNotes();
    transport->on("app.notes", [](const QJsonObject &command) {
        return FakeReply::value(sixtyHighlights(command));
    });
    // Reads the first page again with the sixty highlights, so that there is a second page to step
    // to.
    run(controller->refreshNotes(0));
    settleNotes();
    // A `QPointer` turns null when its widget is destroyed. That is how the test tells a widget
    // that was kept from a new one with the same name.
    const QPointer<QWidget> first = visible("app-highlight-card-h0");
    const QPointer<QWidget> bookRow = visible("book-picker-row-b2");
    const QPointer<QWidget> chip = visible("app-highlight-filter-Greens");
    ASSERT_TRUE(first && bookRow && chip);

    // Holding the command leaves the page request unanswered, which freezes the screen between the
    // tap and the new page. What is shown while loading can then be checked without racing the
    // reply.
    transport->hold("app.notes");
    click(visible("highlights-next-page"));
    ASSERT_TRUE(waitUntil([&] { return transport->unanswered("app.notes").size() == 1; }));
    drainEvents();
    EXPECT_TRUE(controller->notesLoading);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisibleTo(app.get()));
    // The attribute sits on the parent of the cards, so one setting covers them all. With it set,
    // clicks pass through them and a tap cannot open a passage of the page that is on its way out.
    EXPECT_TRUE(first->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(visible("notes-progress"));

    const QJsonObject asked = transport->unanswered("app.notes").first();
    // The next page of a list with 20 to a page starts at offset 20. The reply is then built from
    // the arguments of the held request itself, so it answers what the screen asked.
    ASSERT_EQ(argsOf(asked)["offset"], 20);
    transport->reply(asked, FakeReply::value(sixtyHighlights(argsOf(asked))));
    settleNotes();
    EXPECT_FALSE(first) << "the cards of the page before were left behind";
    // Offsets 20 to 39 give exactly twenty cards. A leftover from the first page would raise the
    // count.
    EXPECT_EQ(shownCards().size(), 20);
    ASSERT_TRUE(visible("app-highlight-card-h20"));
    EXPECT_FALSE(visible("app-highlight-card-h20")
                     ->parentWidget()
                     ->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(bookRow) << "the book rows were built again";
    EXPECT_TRUE(chip) << "the colour chips were built again";
    // The indicator must be gone from the widget tree, not only hidden, so this searches the app
    // by name and not for visible widgets.
    EXPECT_EQ(app->findChildren<QWidget *>("notes-progress").size(), 0);
}

// Only the cards in view and near it are widgets, the rest of the page is made as it scrolls
// near; a page that comes back with one highlight changed makes only that card again, and one
// changed out of view makes nothing until it is scrolled to.
TEST_F(StudyScreensTest, OnlyCardsNearTheViewExistAndAChangeRemakesOnlyItsCard)
{
    // The handler below holds this map by reference, so notes added later in the test show up in
    // the next reply without registering a new handler.
    QHash<QString, QString> notes;
    transport->on("app.notes", [&notes](const QJsonObject &command) {
        return FakeReply::value(sixtyHighlights(command, notes));
    });
    showNotes();
    // Takes a snapshot of the card widgets that exist now, by id. The values are guarded pointers,
    // so an older snapshot later tells which of its cards were destroyed.
    const auto made = [&] {
        QMap<QString, QPointer<QWidget>> cards;
        for (auto *card : app->findChildren<study::AppHighlightCard *>())
            cards.insert(card->objectName().mid(19), card);
        return cards;
    };
    auto *list = visible<QAbstractScrollArea>("notes-entries");
    ASSERT_TRUE(made().contains("h0"));
    // The page holds h0 to h19. Fewer than twenty widgets means that some were left unmade, and
    // h19, the furthest from the top, must be among those.
    EXPECT_LT(made().size(), 20) << made().keys().join(' ').toStdString();
    EXPECT_FALSE(made().contains("h19"));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    drainEvents();
    EXPECT_TRUE(made().contains("h19"));
    // Making cards near the view is only half of the rule: those left far behind are also removed,
    // so the number stays small after a scroll too.
    EXPECT_FALSE(made().contains("h0"));
    EXPECT_LT(made().size(), 20) << made().keys().join(' ').toStdString();
    list->verticalScrollBar()->setValue(0);
    drainEvents();

    // The cards in view: a taller card above pushes the ones near the view's end out of reach.
    QMap<QString, QPointer<QWidget>> before = made();
    // `removeIf` on a `QMap` hands the predicate an iterator, hence `card.value()`. Cards kept
    // only as a margin around the view are dropped from the comparison, since they may be removed
    // for being too far away and not for being remade.
    before.removeIf([&](const auto &card) {
        return !card.value()->geometry().intersects(list->viewport()->rect());
    });
    ASSERT_TRUE(before.contains("h1"));
    // At least one card besides h1 is needed. With h1 alone the loop below would have no unchanged
    // card to check.
    ASSERT_GE(before.size(), 2);
    notes.insert("h1", "A second look");
    notes.insert("h19", "Far below");
    run(controller->refreshNotes(0));
    settleNotes();
    for (auto card = before.cbegin(); card != before.cend(); ++card) {
        // h1 is excused because it must be replaced. Any other card still has to be the same
        // widget, which its guarded pointer shows by not being null.
        const bool kept = card.key() == "h1" || card.value();
        EXPECT_TRUE(kept) << card.key().toStdString() << " was made again";
    }
    EXPECT_FALSE(before.value("h1")) << "the changed card kept what it showed";
    QWidget *changed = visible("app-highlight-card-h1");
    ASSERT_TRUE(changed);
    auto *note = changed->findChild<QLabel *>("app-highlight-note-text");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "A second look");
    // h19 changed while it had no widget. Scrolling to it makes the card from the new page, and
    // its note shows that the list did not hold on to the old data.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    drainEvents();
    note = visible("app-highlight-card-h19")->findChild<QLabel *>("app-highlight-note-text");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Far below");
}

TEST_F(StudyScreensTest, HighlightsTabLaysOutFromTheRealWidthOnEveryResize)
{
    // The two share a row when the chips start above the selector's lower edge. Both positions are
    // mapped to the app widget first, because y values under different parents cannot be compared.
    const auto sideBySide = [&] {
        QWidget *selector = visible("highlights-book-selector");
        QWidget *chips = visible("highlight-color-filters");
        const int selectorBottom = selector->mapTo(app.get(), QPoint(0, selector->height())).y();
        return chips->mapTo(app.get(), QPoint()).y() < selectorBottom;
    };
    // Reads the limit afresh on each call, as it belongs to the layout of the moment.
    const auto headerLimit = [&] {
        return visible("notes-view")->findChild<shell::AppScrollableHeader *>()->maximumHeight();
    };
    showNotes({1000, 800});
    ASSERT_TRUE(visible("highlights-book-selector"));
    EXPECT_TRUE(sideBySide()) << "1000 wide has room for both";
    EXPECT_GT(headerLimit(), 312) << "the header follows the window's height";

    // The same window is resized instead of mounted again, so the layout has to react to the
    // resize itself. The selector is looked up after every step because a new layout may have
    // replaced it.
    app->resize(700, 800);
    drainEvents();
    ASSERT_TRUE(visible("highlights-book-selector"));
    EXPECT_FALSE(sideBySide()) << "700 wide stacks them";

    app->resize(1100, 900);
    drainEvents();
    ASSERT_TRUE(visible("highlights-book-selector"));
    EXPECT_TRUE(sideBySide());
}

TEST_F(StudyScreensTest, WordsPickerNarrowsOnEveryChange)
{
    // The books are put straight into the controller's page, so the picker can be built on its
    // own, without the tab around it or a request to fill it.
    controller->wordsPage = QJsonObject{
        {"books", QJsonArray{QJsonObject{{"id", "w1"}, {"title", "Lamps"}, {"author", "Ann"}},
                             QJsonObject{{"id", "w2"}, {"title", "Tide"}, {"author", "Bo"}}}}};
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    study::BookPicker picker(*controller, true, false, theme);
    picker.resize(320, 600);
    picker.show();
    drainEvents();
    // The count label gives the number of rows left after narrowing, so it starts at 2 for the two
    // books. "Tid" is found in "Tide" but in neither the title nor the author of the other book,
    // which leaves 1. No Return is sent, unlike in the highlights picker.
    EXPECT_EQ(picker.findChild<QLabel *>("book-picker-count")->text(), "2");
    // No pause: the rows are narrowed as the keys land.
    QTest::keyClicks(picker.findChild<QLineEdit *>(), "Tid");
    drainEvents();
    EXPECT_EQ(picker.findChild<QLabel *>("book-picker-count")->text(), "1");
}

TEST_F(StudyScreensTest, BookSelectorOverlayClosesThenReloads)
{
    // 900 wide is too narrow for the column of books beside the list, so the picker has to be
    // opened as an overlay from the selector button.
    showNotes({900, 800});
    EXPECT_FALSE(visible("book-picker-embedded")) << "the side column is for wide windows";
    auto *selector = visible<QPushButton>("highlights-book-selector");
    ASSERT_TRUE(selector);
    // The accessible name carries the choice as well as the purpose of the button. It is checked
    // again at the end, once a book has been chosen.
    EXPECT_EQ(selector->accessibleName(), "Filter by book: All books, Entire library");
    click(selector);
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "notes-book"; }));
    drainEvents();
    auto *pickerSearch = visible("book-picker-search")->findChild<QLineEdit *>();
    // The text matches the author "Author b1" in spite of its small letter, and no title contains
    // it. This shows that the picker searches authors and ignores case.
    QTest::keyClicks(pickerSearch, "author b1");
    QTest::keyClick(pickerSearch, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(visible<QLabel>("book-picker-count")->text(), "1");
    EXPECT_FALSE(visible("book-picker-row-b2"));
    click(visible("book-picker-row-b1"));
    // The overlay closes first and the reload follows, so the test waits for the new book before
    // settling. Otherwise it could settle on the page that was there before.
    ASSERT_TRUE(waitUntil([&] { return controller->notesBook == "b1"; }));
    settleNotes();
    // Choosing a book must also leave the overlay stack empty, so that going back does not return
    // to the picker.
    EXPECT_TRUE(controller->current().overlays.isEmpty());
    EXPECT_EQ(shownCards(), QStringList{"b1-Yellows"});
    EXPECT_EQ(visible<QPushButton>("highlights-book-selector")->accessibleName(),
              "Filter by book: Title b1, Author b1");
}

// A failed load leaves a page that no longer matches: the status line must not claim to load.
TEST_F(StudyScreensTest, FailedLoadShowsRetryAndAnEmptyStatusLine)
{
    showNotes();
    // The first page has loaded by now, so the failure meets a screen that already has cards. The
    // filter then says "Blues" while the last good page holds "Yellows", which must not stay on
    // screen.
    transport->respondError("app.notes", "storage", "The reader database is closed.");
    click(visible("app-highlight-filter-Blues"));
    settleNotes();
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(visible("notes-error"));
    EXPECT_TRUE(shownCards().isEmpty());
    // Without a page that matches the filter there is nothing to build a deck from, so studying is
    // switched off as well.
    EXPECT_FALSE(visible<QPushButton>("notes-study")->isEnabled());
    // The working answer is put back before the retry is tapped. The retry must ask with the
    // filter that failed, which is why the "Blues" cards are expected and not the first page's.
    transport->on("app.notes",
                  [](const QJsonObject &command) { return FakeReply::value(notesReply(command)); });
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
        // `insert` replaces the total of the ordinary answer. 45 highlights at 20 to a page give
        // pages of 20, 20 and 5, so 3 is the last number that may be entered.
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
    // Taken before the refused entries, so the test can show that none of them sent a request and
    // that the accepted one sent a single request.
    const int requests = transport->count("app.notes");
    // Covers both sides of the range, 0 and 4, a negative number, a fraction, an empty field and a
    // word. The long row of nines is more than a 64-bit integer can hold, so a conversion that
    // overflows must be refused as well.
    for (const char *refused : {"0", "-1", "2.5", "99999999999999999999", "4", "", "two"}) {
        field->setText(refused);
        click(visible("highlights-page-submit"));
        auto *error = visible<QLabel>("highlights-page-error");
        ASSERT_TRUE(error) << refused;
        EXPECT_EQ(error->text(), "Enter a whole number from 1 to 3.") << refused;
        // A refused entry must leave the dialog open, so the same field can be used again for the
        // next value.
        EXPECT_EQ(controller->current().topOverlay(), "notes-page") << refused;
    }
    EXPECT_EQ(transport->count("app.notes"), requests);
    // Spaces around the number are accepted. Page 3 starts at offset (3 - 1) * 20 = 40, which is
    // the offset expected below.
    field->setText(" 3 ");
    // Return may close the dialog and destroy its button. The guarded pointer lets the test tap a
    // second time only if the button still exists.
    QPointer<QPushButton> submit = visible<QPushButton>("highlights-page-submit");
    QTest::keyClick(field, Qt::Key_Return);
    // A second submit, while the dialog is still there, does nothing.
    if (submit)
        QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->notesOffset == 40; }));
    // One more request than before: the second submit must not load the page twice.
    EXPECT_EQ(transport->count("app.notes"), requests + 1);
    EXPECT_EQ(argsOf(transport->last("app.notes"))["offset"], 40);
    EXPECT_TRUE(controller->current().overlays.isEmpty());
}

TEST_F(StudyScreensTest, OpenPassageAndEditNoteOpenTheRightBookAndPlace)
{
    showNotes();
    // The first round opens the passage and the second edits its note. Both go to the same
    // highlight, so the only difference expected is the editor overlay in the second.
    for (const bool edit : {false, true}) {
        // In the second round the book from the first is still open. It has to be left and the
        // highlights shown again before there is a card to tap.
        if (controller->bookOpen()) {
            run(controller->leaveBook());
            run(controller->selectTab("notes"));
            settleNotes();
        }
        transport->on("app.annotation.resolve", [](const QJsonObject &command) {
            const QJsonObject &args = command;
            // The record is made for whichever book id was asked for. If the card sent the wrong
            // id, another book would open and the wait for "b2" below would fail.
            return FakeReply::value(
                QJsonObject{{"book", testsupport::bookRecord(args["bookId"].toString())},
                            {"annotation", QJsonObject{{"id", args["annotationId"]}}}});
        });
        transport->respond("annotation.navigate", QJsonValue());
        transport->respond("annotation.editor.open", QJsonValue());
        const QString key =
            edit ? "app-highlight-edit-b2-Yellows" : "app-highlight-open-b2-Yellows";
        click(visible<QPushButton>(key));
        ASSERT_TRUE(waitUntil([&] { return controller->current().bookId == "b2"; })) << edit;
        ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.navigate") > 0; }));
        // The annotation's own id, "a-b2-Yellows", has to be sent, not the highlight id
        // "b2-Yellows" that names the card. The same id must then go on to the navigation.
        EXPECT_EQ(argsOf(transport->last("app.annotation.resolve"))["annotationId"],
                  "a-b2-Yellows");
        EXPECT_EQ(argsOf(transport->last("annotation.navigate"))["annotationId"], "a-b2-Yellows");
        if (edit) {
            ASSERT_TRUE(
                waitUntil([&] { return controller->current().topOverlay() == "annotate"; }));
        }
    }
}

namespace {

// Gives the headings in the order of the child widgets, and the result is not sorted. The tests
// rely on this to check the order of the sections as well as their presence.
QStringList sectionLabels(QWidget *definition)
{
    QStringList labels;
    for (QLabel *label : definition->findChildren<QLabel *>("app-definition-label"))
        labels.append(label->text());
    return labels;
}

} // namespace

// A highlight's definition on its card opens from the short form (English definition first) to
// the full one (translation first, examples, etymology) and back, and stays open while the list
// is drawn again; a highlight that leaves the list comes back in the short form. Only a
// definition with examples (blank ones count) or an etymology offers the button.
TEST_F(StudyScreensTest, HighlightDefinitionsOpenFromTheirShortForm)
{
    // The three ids stand for three cases: one with more to show, one whose examples are all
    // blank, and one with neither examples nor an etymology. The first also has tags in its text
    // and a named language.
    const QJsonObject definitions{
        {"full", QJsonObject{{"definition", "A <b>lamp</b>."},
                             {"translation", "fanous"},
                             {"translationLanguage", "ar"},
                             {"translationLanguageName", "Arabic"},
                             {"examples", QJsonArray{"", " ", "It glowed."}},
                             {"etymology", "From Latin."}}},
        {"blank", QJsonObject{{"definition", "Plain."}, {"examples", QJsonArray{"", "  "}}}},
        {"short", QJsonObject{{"definition", "Short."}, {"translation", "kurz"}}}};
    transport->on("app.notes", [definitions](const QJsonObject &command) {
        QJsonArray items;
        // Any search text empties the list. The end of the test uses this to make a highlight
        // leave and come back.
        if (command["query"].toString().isEmpty()) {
            for (auto it = definitions.begin(); it != definitions.end(); ++it)
                items.append(QJsonObject{{"id", it.key()},
                                         {"category", "Yellows"},
                                         {"text", "Passage " + it.key()},
                                         {"readerBookId", "b1"},
                                         {"readerAnnotationId", "a-" + it.key()},
                                         {"definition", it.value()}});
        }
        return FakeReply::value(QJsonObject{
            {"items", items}, {"total", items.size()}, {"offset", 0}, {"pageSize", 20}});
    });
    showNotes();
    // A case without a full form is one whose card must have no button. An empty list would not do
    // here, as it would read as a full form without sections.
    struct Case
    {
        const char *id;
        QStringList shortForm;
        std::optional<QStringList> fullForm;
    };
    // The heading is "Arabic translation" when the language's name is given, and "Target language
    // translation" when it is not, as for "short". "blank" has the same headings in both forms:
    // its examples bring the button, but blank examples make no section.
    const Case cases[] = {
        {"full",
         {"English definition", "Arabic translation"},
         QStringList{"Arabic translation", "English definition", "Example", "Etymology"}},
        {"blank", {"English definition"}, QStringList{"English definition"}},
        {"short", {"English definition", "Target language translation"}, std::nullopt},
    };
    // Scrolls first because the card may not exist as a widget while it is out of view. The
    // pointer holds only until the next scroll or redraw, so the checks call this again each time.
    auto disclosure = [&](const QString &id) {
        scrolledToCard(id);
        return visible<study::AppDefinitionDisclosure>("highlight-definition-" + id);
    };
    // Uses the disclosure without a check, so the highlight must be in the list. The null that is
    // tested for is a missing button inside it.
    auto toggleOf = [&](const QString &id) {
        return disclosure(id)->findChild<QPushButton *>("app-definition-toggle");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(disclosure(c.id));
        EXPECT_EQ(sectionLabels(disclosure(c.id)), c.shortForm);
        auto *badge = disclosure(c.id)->findChild<QLabel *>("definition-source-badge");
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text(), "Definition");
        EXPECT_EQ(badge->accessibleName(), "Definition");
        EXPECT_FALSE(disclosure(c.id)->findChild<QLabel *>("app-definition-part-of-speech"));
        // With no full form the button must be missing. The rest of the round is skipped, since
        // there is nothing to tap.
        if (!c.fullForm) {
            EXPECT_FALSE(toggleOf(c.id)) << "nothing more to show";
            continue;
        }
        ASSERT_TRUE(toggleOf(c.id));
        EXPECT_EQ(toggleOf(c.id)->text(), "Show full definition");
        EXPECT_GE(toggleOf(c.id)->height(), 44);
        click(toggleOf(c.id));
        EXPECT_EQ(sectionLabels(disclosure(c.id)), *c.fullForm);
        EXPECT_EQ(toggleOf(c.id)->text(), "Show less");
    }
    // The card itself opens the passage when tapped. A tap on the button that also reached the
    // card would have sent this command.
    EXPECT_EQ(transport->count("app.annotation.resolve"), 0)
        << "the button turns the definition over without opening the passage";
    auto *english = disclosure("full")->findChild<QLabel *>("app-definition-definition");
    EXPECT_EQ(english->text(), "A <b>lamp</b>.");
    EXPECT_EQ(english->textFormat(), Qt::PlainText);
    auto *translation = disclosure("full")->findChild<QLabel *>("app-definition-translation");
    // The language "ar" is written from right to left, and the label must take its direction from
    // that and not from the app's own layout.
    EXPECT_EQ(translation->layoutDirection(), Qt::RightToLeft);
    auto *example = disclosure("full")->findChild<QLabel *>("app-definition-example");
    // `findChild` gives the first match. The first two examples are blank, so had they been drawn
    // this would read "" or " " and not the third.
    EXPECT_EQ(example->text(), "It glowed.");

    // "blank" was opened in the loop, so this tap closes it. One definition is now open and one
    // closed, which lets the redraw below check that both states are kept.
    click(toggleOf("blank"));
    EXPECT_EQ(toggleOf("blank")->text(), "Show full definition");
    // Drawn again: "full" stays open, "blank" stays closed.
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(sectionLabels(disclosure("full")), *cases[0].fullForm);
    EXPECT_EQ(toggleOf("blank")->text(), "Show full definition");

    // The query is set on the controller directly and the page read again, which stands in for
    // typing. With the list empty, the state kept for the highlight should go with it.
    controller->notesQuery = "gone";
    run(controller->refreshNotes(0));
    settleNotes();
    EXPECT_FALSE(disclosure("full"));
    controller->notesQuery = "";
    run(controller->refreshNotes(0));
    settleNotes();
    EXPECT_EQ(sectionLabels(disclosure("full")), cases[0].shortForm)
        << "a highlight that left the list comes back in the short form";
}

TEST_F(StudyScreensTest, FlashcardsMoveAndFlipByKeysTapsAndSwipes)
{
    transport->on("app.flashcards.open", [](const QJsonObject &) {
        QJsonObject page = deckPage(0, 3, 3);
        // The session is what the deck is known by from here on. The last check expects the same
        // name when the deck is closed.
        page.insert("session", "deck-1");
        return FakeReply::value(page);
    });
    transport->respond("app.flashcards.close", QJsonObject());
    showNotes();
    click(visible("notes-study"));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
    drainEvents();
    const QJsonObject open = argsOf(transport->last("app.flashcards.open"));
    // The deck is built from the list as it is filtered now, so the colour goes along, and so does
    // the snapshot name that came with the page.
    EXPECT_EQ(open["source"], "notes");
    EXPECT_EQ(open["category"], "Yellows");
    EXPECT_EQ(open["snapshot"], "snap-1");
    auto *panel = visible<study::FlashcardsPanel>("flashcards-panel");
    ASSERT_TRUE(panel);
    auto progress = [&] { return visible<QLabel>("flashcard-progress")->text(); };
    auto answer = [&] { return visible("answer") != nullptr; };
    // Wraps every action so that its events are handled before the result is read. The
    // expectations can then follow at once, without a wait.
    auto step = [&](const std::function<void()> &act) {
        act();
        drainEvents();
        drainEvents();
    };
    // Returns an action instead of sending the key now, so it can stand in the table below. The
    // event is built by hand because `QTest::keyClick` has no way to mark a press as an
    // auto-repeat.
    auto key = [&](Qt::Key k, bool repeat = false) {
        return [=] {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(panel, &press);
        };
    };
    // Presses at the centre, moves halfway and releases `dx` pixels away, so a negative value is a
    // swipe to the left. The card is looked up when the action runs, because the face may have
    // been replaced since the table was made.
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
    // The steps run in order, each from where the one before ended. Moving to another card turns
    // it back to the question, while a step that does nothing leaves the side as it was: after the
    // tap, the 31 px swipe keeps the answer showing and the 32 px swipe shows the next card's
    // question.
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
    // Turns the card over to its answer. The cards of `deckPage` have no book title, so the answer
    // must leave that label out instead of showing an empty one.
    step(key(Qt::Key_Space));
    EXPECT_EQ(visible<QLabel>("flashcard-book-title"), nullptr);
    ASSERT_TRUE(answer());

    // Escape leaves the flashcards only, and the deck's session is closed.
    const QStringList before = controller->current().overlays;
    EXPECT_EQ(before, QStringList{"flashcards"});
    step(key(Qt::Key_Escape));
    ASSERT_TRUE(waitUntil([&] { return controller->current().overlays.isEmpty(); }));
    EXPECT_EQ(controller->current().tab, "notes");
    // Leaving the screen and closing the session are separate steps, so the test waits for the
    // command too. A count of exactly 1 rules out a second close.
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.flashcards.close") == 1; }));
    EXPECT_EQ(argsOf(transport->last("app.flashcards.close"))["session"], "deck-1");
}

// A flashcard's new face cross-fades over the old one, an opened vocabulary entry's background
// fades in and a chosen book's row in the picker fades to the selected colour while the row it
// replaces fades out; with motion reduced all change at once. Either way the new face and the
// entry's state are there as soon as the event is handled: the fading old face is only a picture.
TEST_F(StudyScreensTest, FacesAndRowBackgroundsFadeUnlessMotionIsReduced)
{
    transport->on("app.flashcards.open", [](const QJsonObject &) {
        QJsonObject page = deckPage(0, 3, 3);
        page.insert("session", "deck-1");
        return FakeReply::value(page);
    });
    transport->respond("app.flashcards.close", QJsonObject());
    const QJsonObject entry{{"term", "ephemeral"}, {"normalized", "ephemeral"}, {"bookCount", 1}};
    transport->respond(
        "app.words",
        QJsonObject{{"items", QJsonArray{entry}}, {"total", 1}, {"colors", QJsonArray{"Greens"}}});
    // The tests around this one run with motion reduced, whatever happens here.
    struct RestoreMotion
    {
        // The value is saved here and put back by the destructor. That runs on every way out of
        // the test, including an assertion that returns early, so the setting cannot leak into the
        // next test.
        QByteArray before = qgetenv("TESSIK_REDUCE_MOTION");
        ~RestoreMotion() { qputenv("TESSIK_REDUCE_MOTION", before); }
    } restore;
    // Expected lengths in milliseconds: one for the card's face, one shared by the rows of the
    // picker and of the vocabulary list. With motion reduced both are 0.
    struct Case
    {
        bool reduced;
        int faceMs;
        int rowMs;
    };
    for (const Case c : {Case{false, 140, 200}, Case{true, 0, 0}}) {
        SCOPED_TRACE(c.reduced ? "motion reduced" : "with motion");
        // Set before the tab is mounted, so the widgets built in this round already see the
        // setting.
        qputenv("TESSIK_REDUCE_MOTION", c.reduced ? "1" : "0");
        showNotes();
        auto *allBooks = visible<shell::FadingTapRow>("book-picker-row-");
        ASSERT_TRUE(allBooks);
        // The selected colour is read from the row that starts selected and not written out, so
        // the test follows the theme. It is the target for the tapped row, and its transparent
        // form is the target for the row left behind.
        const QColor fill = allBooks->background();
        EXPECT_EQ(fill.alpha(), 255) << "\"All books\" starts selected";
        struct Choice
        {
            QString tapped;
            QString replaced;
        };
        // The choice goes to "b2" and then back to all books, so each of the two rows is checked
        // once fading in and once fading out.
        for (const Choice &choice : {Choice{"b2", ""}, Choice{"", "b2"}}) {
            SCOPED_TRACE("book " + choice.tapped.toStdString());
            // The page stays unanswered so that the rows drawn for the tap stay on screen.
            transport->hold("app.notes");
            QTest::mouseClick(visible("book-picker-row-" + choice.tapped), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return !transport->unanswered("app.notes").isEmpty(); }));
            drainEvents();
            // One tap starts two fades. The tapped row has to end in the fill colour, and the
            // replaced one in the same colour made transparent.
            for (const auto &[id, target] :
                 {std::pair{choice.tapped, fill},
                  std::pair{choice.replaced, shell::FadingTapRow::transparentOf(fill)}}) {
                auto *row = visible<shell::FadingTapRow>("book-picker-row-" + id);
                ASSERT_TRUE(row);
                QVariantAnimation *fade = row->backgroundFade();
                EXPECT_EQ(fade->duration(), c.rowMs);
                if (!c.reduced) {
                    EXPECT_EQ(fade->endValue().value<QColor>(), target);
                    EXPECT_NE(fade->startValue().value<QColor>(), target)
                        << "the fade starts from the colour shown before the tap";
                    QSignalSpy finished(fade, &QVariantAnimation::finished);
                    // The fade may have ended before the spy was connected, and then its signal
                    // would not come again. The test waits only while it is running, and the
                    // current time below shows that it reached its end either way.
                    if (fade->state() == QAbstractAnimation::Running) {
                        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
                    }
                    EXPECT_EQ(fade->currentTime(), fade->duration()) << "ran to its end";
                }
                EXPECT_EQ(row->background(), target);
            }
            // The held request is answered with the page for its own arguments, and then the
            // ordinary handler goes back in place. Otherwise the requests of the next round would
            // stay unanswered too.
            const QJsonObject held =
                testsupport::commandOf(transport->unanswered("app.notes").first());
            transport->replyTo("app.notes", notesReply(held));
            transport->on("app.notes", [](const QJsonObject &command) {
                return FakeReply::value(notesReply(command));
            });
            settleNotes();
        }
        click(visible("notes-study"));
        ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
        drainEvents();
        auto *panel = visible<study::FlashcardsPanel>("flashcards-panel");
        ASSERT_TRUE(panel);
        auto *fade = panel->findChild<QVariantAnimation *>("flashcard-face-fade");
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->duration(), c.faceMs);
        QSignalSpy faded(fade, &QVariantAnimation::finished);
        // The fade is held the moment it starts: a slow machine may otherwise run all of it
        // before the test looks.
        bool fadeStarted = false;
        // The connection pauses the animation from within its own state change. Only a step from
        // stopped to running counts: when `resume` is called later the state goes from paused to
        // running, and pausing again there would hang the wait for the end.
        const QMetaObject::Connection holdAtStart = QObject::connect(
            fade, &QAbstractAnimation::stateChanged, panel,
            [&](QAbstractAnimation::State now, QAbstractAnimation::State before) {
                if (now == QAbstractAnimation::Running && before == QAbstractAnimation::Stopped) {
                    fadeStarted = true;
                    fade->pause();
                }
            });
        // The slot refers to local variables of this round by reference. The guard cuts the
        // connection before they go, so a later state change cannot reach them.
        const auto releaseHold = qScopeGuard([&] { QObject::disconnect(holdAtStart); });
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(panel, &space);
        drainEvents();
        drainEvents();
        EXPECT_TRUE(visible("answer"));
        EXPECT_FALSE(visible("question"));
        if (c.reduced) {
            // With motion reduced the face changes without the animation starting at all, so no
            // picture of the old face is made either.
            EXPECT_FALSE(fadeStarted);
            EXPECT_FALSE(find("flashcard-fading-face"));
        } else {
            // Halfway, held there: both faces are drawn as they are, none through an effect
            // that would copy it off screen on every frame, and the cover that fades the new
            // face in stays inside the card's rounded corners.
            ASSERT_TRUE(waitUntil([&] { return fadeStarted; }));
            ASSERT_TRUE(find("flashcard-fading-face"));
            // Half of 140 is 70 ms. The animation stays paused, so the picture taken below shows a
            // known moment of the fade.
            fade->setCurrentTime(c.faceMs / 2);
            for (QWidget *widget : panel->findChildren<QWidget *>())
                EXPECT_FALSE(widget->graphicsEffect()) << widget->objectName().toStdString();
            QWidget *surface = visible("flashcard-surface");
            ASSERT_TRUE(surface);
            // The point is 2 px from the left edge and 3 px above the bottom one, which puts it in
            // the square corner that the card's rounding leaves free. It should show the
            // background, whatever the card is doing.
            const QPoint corner = surface->mapTo(panel, QPoint(2, surface->height() - 3));
            // The pixel is read in the middle of the fade and compared with the same pixel after
            // it. A cover drawn as a plain rectangle would tint it only while fading, and the two
            // would differ.
            const QColor halfway = panel->grab().toImage().pixelColor(corner);
            fade->resume();
            ASSERT_TRUE(waitUntil([&] { return faded.count() == 1; }));
            EXPECT_EQ(halfway, panel->grab().toImage().pixelColor(corner))
                << "the corner outside the card was covered in the card's colour";
            EXPECT_FALSE(find("flashcard-fading-face")) << "the old face goes when the fade ends";
        }
        for (QWidget *widget : panel->findChildren<QWidget *>())
            EXPECT_FALSE(widget->graphicsEffect()) << "at rest the face draws as it is";
        // Closes the deck so the vocabulary tab can be shown from the same mounted app.
        run(controller->back());

        run(controller->selectTab("words"));
        ASSERT_TRUE(waitUntil([&] { return visible("vocabulary-toggle-ephemeral"); }));
        auto *row = visible("word-ephemeral");
        auto *background = row->findChild<QVariantAnimation *>("row-background-fade");
        ASSERT_TRUE(background);
        EXPECT_EQ(background->duration(), c.rowMs);
        // Reads the colour through a property of the toggle, looked up again at each call, so the
        // value is the one on screen at that moment.
        auto color = [&] {
            return visible("vocabulary-toggle-ephemeral")
                ->property("backgroundColor")
                .value<QColor>();
        };
        EXPECT_EQ(color().alpha(), 0) << "a closed entry has no background";
        // Opens the entry, then closes it. Its state must have turned over as soon as the click is
        // handled, while the colour is checked only after the fade has ended.
        for (const bool open : {true, false}) {
            QSignalSpy settled(background, &QVariantAnimation::finished);
            click(visible("vocabulary-toggle-ephemeral"));
            EXPECT_EQ(static_cast<study::VocabularyEntry *>(row)->expanded(), open);
            if (!c.reduced) {
                ASSERT_TRUE(waitUntil([&] { return settled.count() == 1; }));
            }
            // The closed colour is white with no opacity and not Qt's transparent black. Fading
            // from black would pass through grey on the way to white, so the colour parts are
            // compared as well as the alpha.
            EXPECT_EQ(color(), open ? QColor(Qt::white) : QColor(255, 255, 255, 0));
        }
        run(controller->selectTab("notes"));
    }
}

// An empty answer and a failed one must look different: the first is a deck without cards, the
// second shows the error. Both start from the same button.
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
    // Leaves the empty deck first, so that the next tap opens a new one and meets the error.
    run(controller->back());
    transport->respondError("app.flashcards.open", "session", "Unknown study session.");
    click(visible("notes-study"));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcards-error"); }));
    // The text shown is the error's code, a colon and its message, joined from the two parts given
    // above.
    EXPECT_EQ(visible<QLabel>("flashcards-error")->text(), "session: Unknown study session.");
    EXPECT_FALSE(visible("flashcards-retry")) << "only a chapter deck offers Retry";
}

// Follows one list through four answers: empty, filled, the same entry recounted, and another
// entry with a definition. Each is read by a refresh of the tab that is already open.
TEST_F(StudyScreensTest, VocabularyTabListsEntriesAndExplainsAnEmptyList)
{
    transport->respond(
        "app.words", QJsonObject{{"items", QJsonArray()}, {"total", 0}, {"colors", QJsonArray()}});
    mount();
    run(controller->selectTab("words"));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
    drainEvents();
    // The first answer names no colours, so the screen explains how to choose them. With no
    // entries the study button is off.
    EXPECT_EQ(visible<QLabel>("empty-state-title")->text(), "Choose your vocabulary colors");
    EXPECT_FALSE(visible<QPushButton>("words-study")->isEnabled());

    const QJsonObject entry = wordEntry("<i>ephemeral</i>");
    // The new answer must be in place before the refresh, which asks for the list straight away.
    respondWords(entry);
    run(controller->refreshWords(0));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("words-total")->text(), "Top 1 vocabulary entries");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->text(), "<i>ephemeral</i>");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->textFormat(), Qt::PlainText);
    // The two numbers come from `bookCount` and `occurrenceCount`, each with its own singular or
    // plural. The recount below changes only the first, to "2 books".
    EXPECT_EQ(visible<QLabel>("vocabulary-counts")->text(), "1 book   3 entries");
    EXPECT_FALSE(visible("definition-source-badge")) << "no definition, no badge";
    // The books of an entry are made only while it is open, so a missing title label stands for a
    // closed entry here and in the later checks.
    EXPECT_FALSE(visible("vocabulary-book-title"));
    click(visible("vocabulary-toggle-ephemeral"));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("vocabulary-book-title")->text(), "T1");
    EXPECT_TRUE(visible<QPushButton>("words-study")->isEnabled());

    // Read again with the same term, the entry shows its new counts and stays open.
    QJsonObject recounted = entry;
    // `entry` is constant, so the change is made to a copy. `normalized` stays the same, and that
    // is what ties the new data to the entry that was opened.
    recounted.insert("bookCount", 2);
    transport->respond("app.words", QJsonObject{{"items", QJsonArray{recounted}},
                                                {"total", 1},
                                                {"colors", QJsonArray{"Greens"}}});
    run(controller->refreshWords(0));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("vocabulary-counts")->text(), "2 books   3 entries");
    EXPECT_TRUE(visible("vocabulary-book-title"));

    // With a definition: the badge in the summary line, and once open the whole definition in
    // the app style, without a second badge and without the part of speech.
    QJsonObject defined = entry;
    // Another `normalized` makes this a different entry, so its row has a new name and starts
    // closed. With the old value it would have come up open.
    defined.insert("normalized", "defined");
    defined.insert("definition", QJsonObject{{"partOfSpeech", "adjective"},
                                             {"definition", "Lasting a very short time."},
                                             {"translation", "zudgozar"},
                                             {"translationLanguage", "fa"},
                                             {"examples", QJsonArray{"An ephemeral fame."}}});
    transport->respond("app.words", QJsonObject{{"items", QJsonArray{defined}},
                                                {"total", 1},
                                                {"colors", QJsonArray{"Greens"}}});
    run(controller->refreshWords(0));
    drainEvents();
    auto *row = visible("word-defined");
    ASSERT_TRUE(row);
    // Searches inside this row only. The count is taken while the entry is closed and again once
    // it is open, to show that the opened definition brings no badge of its own.
    QList<QLabel *> badges = row->findChildren<QLabel *>("definition-source-badge");
    ASSERT_EQ(badges.size(), 1);
    EXPECT_EQ(badges.front()->text(), "Definition");
    EXPECT_EQ(visible<QLabel>("vocabulary-part-of-speech")->text(), "adjective");
    click(visible("vocabulary-toggle-defined"));
    drainEvents();
    auto *content = row->findChild<QWidget *>("app-definition");
    ASSERT_TRUE(content);
    EXPECT_EQ(sectionLabels(content),
              (QStringList{"Target language translation", "English definition", "Example"}));
    EXPECT_EQ(row->findChildren<QLabel *>("definition-source-badge").size(), 1);
    EXPECT_FALSE(content->findChild<QLabel *>("app-definition-part-of-speech"));
    // "fa" is written from right to left. No language name was given with it, which is why the
    // heading above is the general one.
    EXPECT_EQ(content->findChild<QLabel *>("app-definition-translation")->layoutDirection(),
              Qt::RightToLeft);
}

namespace {

// Builds a chapter deck of two cards, of which only the first comes from the pack. Pages 1 to 12
// are the bounds that may be chosen from, while `from` and `to` are the range this deck was made
// for.
QJsonObject chapterDeck(const QString &session, qint64 from, qint64 to)
{
    QJsonObject page = deckPage(0, 2, 2);
    // Qt's JSON getters hand out copies. The card, then the array, must each be written back into
    // what holds it, or the pack mark would be lost.
    QJsonArray items = page["items"].toArray();
    QJsonObject packCard = items.at(0).toObject();
    packCard.insert("packSource", QJsonObject{{"entryId", "e1"}});
    items.replace(0, packCard);
    page.insert("items", items);
    page.insert("session", session);
    page.insert("hasPack", true);
    page.insert("pageBounds", QJsonObject{{"from", 1}, {"to", 12}});
    page.insert("pageRange", QJsonObject{{"from", from}, {"to", to}});
    return page;
}

} // namespace

TEST_F(StudyScreensTest, ChapterDeckRebuildsForItsSourceAndPageRange)
{
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    // Counts how often a deck was built. Later checks use it to show that refused input and an
    // unchanged source ask for nothing.
    int opened = 0;
    transport->on("study.contents.open", [&opened](const QJsonObject &command) {
        ++opened;
        // The first request names no pages, so the defaults give a deck for pages 3 to 5. A
        // request with a range gets that range back, and the session number tells one deck from
        // the next.
        const qint64 from = command["from"].toInteger(3);
        const qint64 to = command["to"].toInteger(5);
        return FakeReply::value(chapterDeck("st-" + QString::number(opened), from, to));
    });
    transport->respond("study.close", QJsonObject());
    mount();
    // As the contents menu does it: the deck goes over the panel it was opened from.
    controller->_push(controller->current().withOverlays({"settings"}));
    // The place with the settings panel was pushed first and the deck goes on top of it. Escape at
    // the end of the test must come back to that panel and not close both.
    app::HalvoLocation entry = controller->current().withOverlays({"settings", "flashcards"});
    controller->_push(entry.withContentsStudy({"ch1", "<i>One</i>", 0}));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
    drainEvents();
    EXPECT_EQ(visible<QLabel>("flashcard-progress")->text(), "1 / 2");
    EXPECT_EQ(visible<QPushButton>("flashcard-source-filter")->text(), "All sources");
    // The source button is as wide as its label at the text scale, plus 52, at most 320.
    const auto sourceWidth = [&](qreal scale) {
        shell::setTextScale(app.get(), scale);
        drainEvents();
        return visible("flashcard-source-filter")->width();
    };
    const int plain = sourceWidth(1.0);
    // Only the label's part of the width grows with the text, while the 52 stays. If the button
    // were 132 wide, 80 of it would be label, and at 1.5 it should be near 120 + 52 = 172. The
    // tolerance of 3 allows for rounding of the text's width.
    EXPECT_NEAR(sourceWidth(1.5) - 52, 1.5 * (plain - 52), 3);
    EXPECT_LE(sourceWidth(3.0), 320);
    // Going back to the normal scale must give the first width again, so the width is worked out
    // afresh and does not only grow.
    EXPECT_EQ(sourceWidth(1.0), plain);
    EXPECT_EQ(visible<QPushButton>("flashcard-page-range")->text(), QString("Pages 3\u20135"));
    EXPECT_TRUE(visible("flashcard-pack-label")) << "a card of the pack says so";
    // The study's id is made by the app, so only its prefix can be checked. It is kept here to
    // compare with the close command and with the id of the next deck.
    const QString firstStudy = argsOf(transport->last("study.contents.open"))["studyId"].toString();
    EXPECT_TRUE(firstStudy.startsWith("contents-"));
    EXPECT_EQ(argsOf(transport->last("study.contents.open"))["targetId"], "ch1");

    click(visible("flashcard-page-range"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->current().topOverlay() == "flashcard-page-range"; }));
    drainEvents();
    auto *from = visible<QLineEdit>("flashcard-from-page");
    auto *to = visible<QLineEdit>("flashcard-to-page");
    ASSERT_TRUE(from && to);
    EXPECT_EQ(from->text(), "3");
    EXPECT_EQ(to->text(), "5");
    // The pairs are a From above its To, a page below the first, a page beyond the last of 12, and
    // an empty field. Each must give the same message and leave the panel open for the next pair.
    const std::pair<const char *, const char *> refused[] = {
        {"6", "4"}, {"0", "5"}, {"3", "13"}, {"", "5"}};
    for (const auto &[first, last] : refused) {
        from->setText(first);
        to->setText(last);
        click(visible("flashcard-apply-pages"));
        ASSERT_TRUE(visible<QLabel>("flashcard-page-range-error")) << first << "-" << last;
        EXPECT_EQ(visible<QLabel>("flashcard-page-range-error")->text(),
                  "Enter pages 1 to 12, with From no greater than To.");
    }
    // The count is still that of the first deck, so no refused pair reached the runtime.
    EXPECT_EQ(opened, 1);
    // Equal pages are accepted: a range of one page is the smallest that may be chosen.
    from->setText("5");
    to->setText("5");
    click(visible("flashcard-apply-pages"));
    ASSERT_TRUE(waitUntil([&] { return opened == 2; }));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
    drainEvents();
    // The deck that is replaced must be closed under its own id, and the new one has to open under
    // another. If they shared an id, the close could not be told apart from one meant for the new
    // deck.
    EXPECT_EQ(argsOf(transport->last("study.close"))["studyId"], firstStudy);
    const QJsonObject reopened = argsOf(transport->last("study.contents.open"));
    EXPECT_EQ(reopened["from"], 5);
    EXPECT_EQ(reopened["to"], 5);
    EXPECT_NE(reopened["studyId"], firstStudy);
    EXPECT_EQ(visible<QPushButton>("flashcard-page-range")->text(), QString("Pages 5\u20135"));
    // The keys reach the deck again without a click on it.
    const auto deckHasKeyboard = [&] {
        QWidget *deck = visible("flashcards-panel");
        QWidget *focused = QApplication::focusWidget();
        // The focus may be on the panel itself or on something inside it. In both cases key
        // presses arrive at the deck, as unhandled keys go up to the parent.
        return deck && focused && (focused == deck || deck->isAncestorOf(focused));
    };
    EXPECT_TRUE(deckHasKeyboard()) << "after the page range's Apply";

    // The source menu: the current source changes nothing, another rebuilds the deck.
    for (const char *key : {"both", "pack"}) {
        click(visible("flashcard-source-filter"));
        ASSERT_TRUE(
            waitUntil([&] { return controller->current().topOverlay() == "flashcard-sources"; }));
        drainEvents();
        // A tap on the menu's own padding is a tap on the menu, not outside it.
        QWidget *menu = visible("flashcard-source-menu");
        ASSERT_TRUE(menu);
        // 2 px from the corner is inside the menu but not on one of its entries. The menu must
        // still be open afterwards for the next click to find its entry.
        QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(2, 2));
        drainEvents();
        EXPECT_EQ(controller->current().topOverlay(), "flashcard-sources");
        click(visible("flashcard-source-" + QString(key)));
        ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "flashcards"; }));
        drainEvents();
        EXPECT_TRUE(deckHasKeyboard()) << "after the source menu closed on " << key;
    }
    // "both" is the source the deck already has, so only "pack" may have opened a new one. Three
    // decks in all: the first, the one for page 5 and this one.
    ASSERT_TRUE(waitUntil([&] { return opened == 3; }));
    EXPECT_EQ(argsOf(transport->last("study.contents.open"))["source"], "pack");
    // A tap outside the menu closes it.
    click(visible("flashcard-source-filter"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->current().topOverlay() == "flashcard-sources"; }));
    drainEvents();
    QWidget *outside = visible("flashcard-source-dismiss");
    ASSERT_TRUE(outside);
    // Clicks 2 px inside the bottom right corner of the area that catches outside taps, far from
    // the menu, which lies over part of that area.
    QTest::mouseClick(outside, Qt::LeftButton, {},
                      QPoint(outside->width() - 2, outside->height() - 2));
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "flashcards"; }));
    drainEvents();
    EXPECT_TRUE(deckHasKeyboard()) << "after a tap outside the menu";

    // Escape leaves the flashcards and nothing under them.
    ASSERT_TRUE(waitUntil([&] { return visible("flashcard-surface"); }));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(visible("flashcards-panel"), &escape);
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "settings"; }));
    EXPECT_EQ(controller->current().overlays, QStringList{"settings"});
}

// Goes from a failed deck to an empty one through the retry button, so both messages are checked
// on the same panel.
TEST_F(StudyScreensTest, AFailedChapterDeckOffersRetryAndAnEmptyOneExplains)
{
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    transport->respondError("study.contents.open", "study", "The chapter could not be read.");
    transport->respond("study.close", QJsonObject());
    mount();
    controller->_push(controller->current()
                          .withOverlays({"flashcards"})
                          .withContentsStudy({"ch1", "<i>One</i>", 0}));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcards-error"); }));
    EXPECT_EQ(visible<QLabel>("flashcards-error")->text(), "study: The chapter could not be read.");
    // Replaces the failing answer before the retry. This one succeeds but holds no cards, which
    // for a chapter brings up the explanation.
    transport->respond("study.contents.open",
                       QJsonObject{{"session", "s2"}, {"items", QJsonArray()}, {"total", 0}});
    click(visible("flashcards-retry"));
    ASSERT_TRUE(waitUntil([&] { return visible("contents-flashcards-empty"); }));
    auto *message = visible<QLabel>("contents-flashcards-message");
    // The two characters inside the quotation marks are Unicode's isolate marks. They keep a title
    // written in another direction from disturbing the order of the sentence around it, and they
    // are invisible on screen.
    EXPECT_EQ(message->text(),
              QString("No vocabulary cards in \u201c\u2068<i>One</i>\u2069\u201d yet."));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);

    // Two numbered steps in circles inside one box, the setting names in semi-bold.
    QWidget *box = visible("contents-flashcards-steps");
    ASSERT_TRUE(box);
    QStringList numbers;
    // The numbers are collected in child order, so the comparison below also checks that step 1
    // comes first. The fixed 28 by 28 size gives each the square it needs for a circle.
    for (QLabel *number : box->findChildren<QLabel *>("contents-flashcards-step-number")) {
        numbers.append(number->text());
        EXPECT_EQ(number->size(), QSize(28, 28));
    }
    EXPECT_EQ(numbers, (QStringList{"1", "2"}));
    QStringList titles;
    for (QLabel *title : box->findChildren<QLabel *>("contents-flashcards-step-title"))
        titles.append(title->text());
    EXPECT_EQ(titles, (QStringList{"Choose your vocabulary colors",
                                   "Include matching words \u00b7 Optional"}));
    const QList<QLabel *> texts = box->findChildren<QLabel *>("contents-flashcards-step-text");
    ASSERT_EQ(texts.size(), 2);
    // This label's text is HTML, so it is parsed into a document. The wording can then be compared
    // without its tags, and the weights can be read from the formats.
    QTextDocument first;
    first.setHtml(texts[0]->text());
    EXPECT_EQ(first.toPlainText(),
              "In Settings, open Highlight Colors and turn on Use for vocabulary for one or more "
              "colors. Highlights in this chapter that use those colors will appear here as "
              "flashcards.");
    QStringList strong;
    // A document is made of blocks, and a block of fragments that share one format. Each setting
    // name is its own fragment because its weight differs from the words around it, so collecting
    // those at weight 600 gives exactly the stressed words.
    for (QTextBlock block = first.begin(); block.isValid(); block = block.next()) {
        for (auto run = block.begin(); !run.atEnd(); ++run) {
            if (run.fragment().charFormat().fontWeight() == 600)
                strong.append(run.fragment().text());
        }
    }
    EXPECT_EQ(strong, (QStringList{"Settings", "Highlight Colors", "Use for vocabulary"}));
}

// The deck's choosers leave the first row of the header only for the range button: the source
// chooser alone stays beside the exit button on the narrowest window.
TEST_F(StudyScreensTest, TheDeckHeaderWrapsOnlyForTheRangeButton)
{
    struct Case
    {
        const char *what;
        bool withRange;
        int width;
        bool wrapped;
    };
    // Width and range button are varied separately. Only the narrow window with both buttons may
    // wrap, which shows that neither the width nor the second button is enough alone.
    const Case cases[] = {{"source alone, narrow", false, 240, false},
                          {"source alone, wide", false, 1300, false},
                          {"source and range, narrow", true, 240, true},
                          {"source and range, wide", true, 1300, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
        transport->on("study.contents.open", [&c](const QJsonObject &) {
            QJsonObject page = chapterDeck("st-1", 3, 5);
            // Without the bounds and the range there is nothing to choose pages from, so the deck
            // must leave the range button out. The source button depends on `hasPack`, which
            // stays.
            if (!c.withRange) {
                page.remove("pageBounds");
                page.remove("pageRange");
            }
            return FakeReply::value(page);
        });
        transport->respond("study.close", QJsonObject());
        mount({c.width, 800});
        controller->_push(controller->current()
                              .withOverlays({"flashcards"})
                              .withContentsStudy({"ch1", "One", 0}));
        ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("flashcard-progress"); }));
        drainEvents();
        QWidget *exit = visible("flashcards-exit");
        QWidget *source = visible("flashcard-source-filter");
        ASSERT_TRUE(exit && source);
        // Gives the height of a widget's centre within its window, so that widgets with different
        // parents can be compared.
        const auto middle = [](QWidget *widget) {
            return widget->mapTo(widget->window(), widget->rect().center()).y();
        };
        // The source button counts as wrapped when its centre lies below the lower edge of the
        // exit button. Comparing the tops would be less sure, as buttons of different height in
        // one row do not start at the same y.
        EXPECT_EQ(middle(source) > exit->mapTo(exit->window(), QPoint(0, exit->height())).y(),
                  c.wrapped);
        EXPECT_EQ(visible("flashcard-page-range") != nullptr, c.withRange);
        // The deck must be gone before the next round mounts a window of another size, or the next
        // wait could find the old deck's widgets.
        run(controller->back());
        ASSERT_TRUE(waitUntil([&] { return !visible("flashcards-panel"); }));
    }
}

// A revision may be a number or a text. JSON numbers are doubles in many places, so large whole
// ones must not turn into the short form with an exponent.
TEST_F(StudyScreensTest, PackPanelWritesTheRevisionOutWhole)
{
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    mount();
    // 1000000 and 20240517 are long enough for a default number format with six digits to write
    // them with an exponent. 2.5 must keep its fraction and "r-7" is passed on as it is.
    const struct
    {
        QJsonValue revision;
        const char *shown;
    } cases[] = {
        {3, "Revision 3"},     {1000000, "Revision 1000000"}, {20240517, "Revision 20240517"},
        {2.5, "Revision 2.5"}, {"r-7", "Revision r-7"},
    };
    for (const auto &c : cases) {
        controller->vocabularyPack = QJsonObject{{"bookName", "Lamps"}, {"revision", c.revision}};
        // Closes the panel before opening it again, so each revision is shown by a panel made
        // after the pack was set.
        showOverlays({});
        showOverlays({"vocabulary-pack"});
        ASSERT_TRUE(visible<QLabel>("vocabulary-pack-revision")) << c.shown;
        EXPECT_EQ(visible<QLabel>("vocabulary-pack-revision")->text(), c.shown);
    }
}

// Takes one pack through its whole life in a single open book: none, a cancelled import, an
// import, a failed removal and a removal.
TEST_F(StudyScreensTest, PackPanelImportsRemovesAndShowsTheBooksPackAsText)
{
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    mount();
    showOverlays({"vocabulary-pack"});
    EXPECT_EQ(visible<QLabel>("vocabulary-pack-none")->text(), "No vocabulary pack imported.");
    EXPECT_EQ(visible<QPushButton>("vocabulary-pack-import")->text(), "Import pack");
    EXPECT_FALSE(visible("vocabulary-pack-remove"));

    // A cancelled pick changes nothing.
    transport->respond("app.pack.pick", QJsonObject{{"cancelled", true}});
    click(visible("vocabulary-pack-import"));
    // Nothing changes on screen after a cancelled pick, so there is no widget to wait for. The
    // busy flag shows that the pick has been dealt with.
    ASSERT_TRUE(waitUntil([&] { return !controller->packPanelBusy; }));
    drainEvents();
    EXPECT_TRUE(visible("vocabulary-pack-none"));

    const QJsonObject pack{{"bookName", "<b>Lamps</b>"}, {"revision", 3}};
    // An import takes two commands: the pick returns a token, and the confirmation returns the
    // pack that is then shown.
    transport->respond("app.pack.pick", QJsonObject{{"token", "t1"}});
    transport->respond("app.pack.confirm", QJsonObject{{"pack", pack}});
    click(visible("vocabulary-pack-import"));
    ASSERT_TRUE(waitUntil([&] { return visible("vocabulary-pack-name"); }));
    EXPECT_EQ(visible<QLabel>("vocabulary-pack-name")->text(), "<b>Lamps</b>");
    EXPECT_EQ(visible<QLabel>("vocabulary-pack-name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(visible<QLabel>("vocabulary-pack-revision")->text(), "Revision 3");
    EXPECT_EQ(visible<QPushButton>("vocabulary-pack-import")->text(), "Import another pack");

    // A failed removal keeps both panels and says why; a removal closes both.
    click(visible("vocabulary-pack-remove"));
    // The remove button only opens a second panel that asks for confirmation. No command is sent
    // until its own button is tapped.
    ASSERT_TRUE(
        waitUntil([&] { return controller->current().topOverlay() == "vocabulary-pack-remove"; }));
    drainEvents();
    transport->respondError("app.pack.remove", "storage", "The pack is in use.");
    click(visible("vocabulary-pack-remove-confirm"));
    ASSERT_TRUE(waitUntil([&] { return visible("vocabulary-pack-remove-error"); }));
    EXPECT_EQ(visible<QLabel>("vocabulary-pack-remove-error")->text(),
              "storage: The pack is in use.");
    // The second try uses the same confirmation button, which shows that the failure left the
    // panel usable.
    transport->respond("app.pack.remove", QJsonObject());
    click(visible("vocabulary-pack-remove-confirm"));
    ASSERT_TRUE(waitUntil([&] { return controller->current().overlays.isEmpty(); }));
    // The controller has to let go of the pack as well. A value left there would show the removed
    // pack when the panel is next opened.
    EXPECT_FALSE(controller->vocabularyPack.has_value());
}

TEST_F(StudyScreensTest, VocabularyWindowShowsAPackTermAndHighlightsItsEntry)
{
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    mount();
    // A lookup that is known only from the pack: it has a meaning with its source entry, but no
    // colours and no counts. The selected text differs from the term, which carries tags to check
    // that it is shown as plain text.
    const QJsonObject lookup{
        {"term", "<u>lantern</u>"},
        {"selection", QJsonObject{{"text", "lantern"}}},
        {"word",
         QJsonObject{{"packMeanings",
                      QJsonArray{QJsonObject{{"definition", QJsonObject{{"definition", "A lamp."}}},
                                             {"source", QJsonObject{{"entryId", "e7"}}}}}}}}};
    controller->readerState.insert("vocabulary", lookup);
    showOverlays({"vocabulary"});
    EXPECT_EQ(visible<QLabel>("vocabulary-kind")->text(), "Vocabulary pack");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->text(), "<u>lantern</u>");
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(visible("vocabulary-counts")) << "a pack term without categories has no counts";
    // Holds the command so that its answer cannot change or close the window before the arguments
    // are read.
    transport->hold("vocabulary.highlight");
    click(visible("vocabulary-highlight"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("vocabulary.highlight") == 1; }));
    // Compares the whole argument object and not a single key, so an extra argument would fail the
    // test too.
    EXPECT_EQ(argsOf(transport->last("vocabulary.highlight")), (QJsonObject{{"entryId", "e7"}}));

    // The lookup stays on screen while the runtime takes it away during closing.
    controller->readerState.remove("vocabulary");
    // Sends the controller's change signal by hand, so the window redraws once with its lookup
    // gone, as happens during closing.
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(visible<QLabel>("vocabulary-term")->text(), "<u>lantern</u>");
}

// Long vocabularies: scrolling to the end keeps asking for the next page, each page is added
// under the entries already listed, and the last of 10,000 entries is reached, while only the
// entries near the view exist as widgets. An entry opened before it scrolled away is open again
// when it comes back, and turning it over moves the ones below it instead of covering them. The
// keyboard walks the list, out of the rows in view and into rows made for it.
TEST_F(StudyScreensTest, ContinuousLoadingReachesTheLastOfTenThousandEntries)
{
    static constexpr qint64 kTotal = 10000;
    static constexpr qint64 kPageSize = 60;
    // Rounds the division up: (10000 + 59) / 60 is 167. The first 166 pages hold 9960 entries and
    // the last holds the remaining 40.
    static constexpr qint64 kPages = (kTotal + kPageSize - 1) / kPageSize;
    transport->on("app.words", [](const QJsonObject &command) {
        const qint64 offset = command["offset"].toInteger();
        QJsonArray items;
        for (qint64 i = offset; i < std::min(offset + kPageSize, kTotal); ++i)
            items.append(QJsonObject{{"term", "term " + QString::number(i)},
                                     {"normalized", "n" + QString::number(i)},
                                     {"bookCount", 1},
                                     {"occurrenceCount", 1},
                                     {"books", QJsonArray{QJsonObject{{"title", "T"}}}}});
        QJsonObject page{{"items", items},
                         {"total", kTotal},
                         {"offset", offset},
                         {"pageSize", kPageSize},
                         {"colors", QJsonArray{"Greens"}}};
        // The next offset is left out on the last page, which is how the list learns that there is
        // no more to ask for. At offset 9900 the next is 9960; at 9960 the sum is 10020, past the
        // end.
        if (offset + kPageSize < kTotal)
            page.insert("nextOffset", offset + kPageSize);
        return FakeReply::value(page);
    });
    mount();
    run(controller->selectTab("words"));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
    drainEvents();
    auto *scroll = visible<QAbstractScrollArea>("vocabulary-entries");
    ASSERT_TRUE(scroll);
    // Opened now, so that the test can see later whether the state outlives the widget that showed
    // it.
    click(visible("vocabulary-toggle-n0"));
    ASSERT_TRUE(visible("vocabulary-book-title"));
    const QString last = "vocabulary-toggle-n" + QString::number(kTotal - 1);
    auto entryWidgets = [&] { return app->findChildren<study::VocabularyEntry *>().size(); };
    qsizetype mostWidgets = 0;
    // One page is loaded before the loop, so counting starts at 1. The limit ends the loop even if
    // the last entry does not appear, and the checks after it then fail instead of the test
    // running on.
    for (qint64 pages = 1; !visible(last) && pages < kPages; ++pages) {
        // The count is read before the scroll. The wait below then sees a request sent at any time
        // after it, even one made during the scroll itself.
        const int asked = transport->count("app.words");
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        ASSERT_TRUE(waitUntil([&] { return transport->count("app.words") > asked; }));
        ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
        drainEvents();
        mostWidgets = std::max(mostWidgets, entryWidgets());
    }
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    drainEvents();
    ASSERT_TRUE(visible(last));
    // Each page was asked for once: 167 requests for 167 pages, with none repeated and none left
    // out.
    EXPECT_EQ(transport->count("app.words"), kPages);
    // The scroll area has to be the same widget throughout. Had it been built again for a new
    // page, the scroll position would have been lost.
    EXPECT_EQ(visible<QAbstractScrollArea>("vocabulary-entries"), scroll);
    // A screenful and its margins, never a widget per loaded entry.
    EXPECT_LT(mostWidgets, kPageSize) << "entries out of view must not be kept as widgets";
    EXPECT_FALSE(find("word-n0")) << "the first entry scrolled far away";

    scroll->verticalScrollBar()->setValue(0);
    drainEvents();
    QWidget *first = visible("word-n0");
    QWidget *second = visible("word-n1");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(visible("vocabulary-book-title")) << "the first entry comes back open";
    // The second row may not start above the lower edge of the first. Rows are placed by height,
    // so a height that is out of date would show up here as an overlap.
    EXPECT_GE(second->y(), first->y() + first->height());
    const int openTop = second->y();
    click(visible("vocabulary-toggle-n0"));
    // Closing the entry makes it shorter, so the row below must move up. The test waits because
    // the new position need not be in place when the click returns.
    ASSERT_TRUE(waitUntil([&] { return second->y() < openTop; }));
    EXPECT_FALSE(visible("vocabulary-book-title"));
    EXPECT_GE(second->y(), first->y() + first->height());
    // The height must be the one the row itself asks for at its width, neither cut off nor
    // stretched.
    EXPECT_EQ(first->height(), first->heightForWidth(first->width()));

    // Down, End and Home move the keyboard's row, each shown and focused; Return turns it over.
    auto press = [&](Qt::Key key) {
        // The key goes to whichever widget has the focus now, so each press continues from the row
        // the last one reached.
        QTest::keyClick(QApplication::focusWidget(), key);
        drainEvents();
    };
    // `focusWidget` is null unless the window is active, so the test has to wait for that before
    // it sets the focus.
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    visible("vocabulary-toggle-n0")->setFocus();
    struct Move
    {
        Qt::Key key;
        QString focused;
    };
    // The moves follow on from each other. End jumps from row 1 to row 9999, whose widget does not
    // exist yet, and Home does the same in the other direction. Up from the last row gives 9998.
    const Move moves[] = {{Qt::Key_Down, "vocabulary-toggle-n1"},
                          {Qt::Key_End, last},
                          {Qt::Key_Up, "vocabulary-toggle-n" + QString::number(kTotal - 2)},
                          {Qt::Key_Home, "vocabulary-toggle-n0"}};
    for (const Move &move : moves) {
        press(move.key);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << move.focused.toStdString();
        EXPECT_EQ(focused->objectName(), move.focused);
        // The whole row must lie within the view, not just part of it. Its rectangle is moved into
        // the view's coordinates first.
        EXPECT_TRUE(scroll->viewport()->rect().contains(
            QRect(focused->mapTo(scroll->viewport(), QPoint()), focused->size())))
            << move.focused.toStdString() << " is in view";
    }
    press(Qt::Key_Return);
    EXPECT_TRUE(visible("vocabulary-book-title")) << "Return opens the focused entry";

    // A narrow window makes the rows anew, without the occurrence count; each is measured again
    // and none covers the next.
    app->resize(420, 800);
    drainEvents();
    // The pointers from before the resize may belong to rows that no longer exist, so both are
    // looked up again.
    first = visible("word-n0");
    second = visible("word-n1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->findChild<QLabel *>("vocabulary-counts")->text(), "1 book");
    EXPECT_TRUE(visible("vocabulary-book-title")) << "still open";
    // A row that kept its old width would run past the edge of the view, and its height would be
    // measured for the wrong line breaks.
    EXPECT_EQ(first->width(), scroll->viewport()->width());
    EXPECT_EQ(first->height(), first->heightForWidth(first->width()));
    EXPECT_GE(second->y(), first->y() + first->height());
}

TEST_F(StudyScreensTest, LargeTextStacksTheHighlightsSearchAndKeepsThePagerToIcons)
{
    transport->on("app.notes", [](const QJsonObject &command) {
        const qint64 offset = command["offset"].toInteger();
        QJsonArray items;
        // Gives a full page at any offset, which is enough here: with 100 in total the pager has
        // pages to move to and its next button is shown.
        for (qint64 i = offset; i < offset + 20; ++i)
            items.append(QJsonObject{{"id", "h" + QString::number(i)},
                                     {"category", "Yellows"},
                                     {"text", "Passage " + QString::number(i)}});
        return FakeReply::value(
            QJsonObject{{"items", items}, {"total", 100}, {"offset", offset}, {"pageSize", 20}});
    });
    // The search row is large at 14 scaled above 18, the pager at 13 scaled above 18.
    struct Case
    {
        const char *name;
        qreal scale;
        bool stacked;
        bool wordedPager;
    };
    // At 1.3 only the search row has passed 18, and at 1.39 the pager has too, so the two limits
    // are seen to work apart. The default comes last again to show that the layout also goes back.
    const Case cases[] = {
        {"the default", 1.0, false, true},
        {"14 scaled to 18.2, 13 to 16.9", 1.3, true, true},
        {"13 scaled to 18.07", 1.39, true, false},
        {"back to the default", 1.0, false, true},
    };
    showNotes();
    for (const Case &c : cases) {
        // The scale is changed on the mounted app, so the open screen has to lay itself out again.
        // The widgets are then looked up afresh.
        shell::setTextScale(app.get(), c.scale);
        drainEvents();
        QWidget *search = visible("notes-search");
        QWidget *study = visible("notes-study");
        ASSERT_TRUE(search && study) << c.name;
        const int searchBottom = search->mapTo(app.get(), QPoint(0, search->height())).y();
        // Stacked means that the study button starts at or below the lower edge of the search
        // field. Side by side, it starts higher.
        EXPECT_EQ(study->mapTo(app.get(), QPoint()).y() >= searchBottom, c.stacked) << c.name;
        auto *next = visible<QPushButton>("highlights-next-page");
        ASSERT_TRUE(next) << c.name;
        // A pager with icons only has an empty button text, and it also drops the label with the
        // range.
        EXPECT_EQ(!next->text().isEmpty(), c.wordedPager) << c.name;
        EXPECT_EQ(visible("highlights-range") != nullptr, c.wordedPager) << c.name;
    }
}

TEST_F(StudyScreensTest, LargeTextStacksTheBooksOfAnOpenVocabularyEntry)
{
    // Uses a term without tags, and one book whose title and author labels are the pair measured
    // below.
    respondWords(wordEntry("ephemeral"));
    mount();
    run(controller->selectTab("words"));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
    drainEvents();
    click(visible("vocabulary-toggle-ephemeral"));
    // A book's title and author share a line while 14-point text scales to at most 18.
    struct Case
    {
        const char *name;
        qreal scale;
        bool sideBySide;
    };
    // The two middle scales lie on either side of the limit: 14 * 1.28 = 17.92 is within 18, and
    // 14 * 1.29 = 18.06 is past it. They are 0.01 apart, so a change of the limit or of the base
    // size shows up here.
    const Case cases[] = {{"the default", 1.0, true},
                          {"14 scaled to 17.92", 1.28, true},
                          {"14 scaled to 18.06", 1.29, false},
                          {"back to the default", 1.0, true}};
    for (const Case &c : cases) {
        shell::setTextScale(app.get(), c.scale);
        drainEvents();
        QWidget *title = visible("vocabulary-book-title");
        QWidget *author = visible("vocabulary-book-author");
        ASSERT_TRUE(title && author) << c.name;
        const int titleBottom = title->mapTo(app.get(), QPoint(0, title->height())).y();
        // The two share a line when the author starts above the lower edge of the title.
        EXPECT_EQ(author->mapTo(app.get(), QPoint()).y() < titleBottom, c.sideBySide) << c.name;
    }
}

// 10,000 matches: the pager's dialog reaches the last page, and the last highlight is listed.
TEST_F(StudyScreensTest, TheLastOfTenThousandHighlightsIsReachedByItsPage)
{
    // The entries are made from the offset on request, so no list of 10,000 is kept. The end is
    // cut at 10000, which makes offset 9980 the last one with a full page.
    transport->on("app.notes", [](const QJsonObject &command) {
        const qint64 offset = command["offset"].toInteger();
        QJsonArray items;
        for (qint64 i = offset; i < std::min<qint64>(offset + 20, 10000); ++i)
            items.append(QJsonObject{{"id", "h" + QString::number(i)},
                                     {"category", "Yellows"},
                                     {"text", "Passage " + QString::number(i)}});
        return FakeReply::value(
            QJsonObject{{"items", items}, {"total", 10000}, {"offset", offset}, {"pageSize", 20}});
    });
    showNotes();
    // 10000 highlights at 20 to a page give 500 pages. The range label counts from 1 while offsets
    // count from 0, so offset 0 reads as 1 to 20.
    EXPECT_EQ(visible<QPushButton>("highlights-go-to-page")->text(), "Page 1 of 500");
    EXPECT_EQ(visible<QLabel>("highlights-range")->text(),
              QString("1\u201320 of 10000 highlights"));
    click(visible("highlights-go-to-page"));
    ASSERT_TRUE(waitUntil([&] { return controller->current().topOverlay() == "notes-page"; }));
    drainEvents();
    visible<QLineEdit>("highlights-page-number")->setText("500");
    click(visible("highlights-page-submit"));
    // Page 500 starts at (500 - 1) * 20 = 9980. The dialog goes there in one step, without loading
    // the pages in between.
    ASSERT_TRUE(waitUntil([&] { return controller->notesOffset == 9980; }));
    settleNotes();
    EXPECT_EQ(visible<QLabel>("highlights-range")->text(),
              QString("9981\u201310000 of 10000 highlights"));
    // The last page holds h9980 to h9999. `shownCards` scrolls through it, since the last card has
    // no widget while it is far from the view.
    EXPECT_TRUE(shownCards().contains("h9999"));
    // There is no page after this one, so stepping on is switched off. Stepping back must still
    // work, and it goes down by one page to 9960.
    EXPECT_FALSE(visible<QPushButton>("highlights-next-page")->isEnabled());
    click(visible("highlights-previous-page"));
    ASSERT_TRUE(waitUntil([&] { return controller->notesOffset == 9960; }));
}
