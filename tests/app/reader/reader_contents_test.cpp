#include "reader/reader_contents.h"
#include "reader/reader_contents_list.h"
#include "reader/reader_contents_menu.h"
#include "reader/reader_contents_outline.h"
#include "reader/reader_contents_row.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "ui/tap_row.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>

using reader::ReaderContents;
using reader::ReaderContentsOutline;
using reader::ReaderContentsRow;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QJsonObject entry(const QJsonValue &id, const QString &title, const QJsonValue &level,
                  const QJsonValue &page = QJsonValue())
{
    QJsonObject map{{"title", title}, {"level", level}};
    if (!id.isNull())
        map.insert("id", id);
    if (!page.isNull())
        map.insert("page", page);
    return map;
}

QJsonObject bookState(const QJsonArray &contents, const QJsonObject &extra = {},
                      const QString &format = "epub")
{
    QJsonObject state{
        {"book", QJsonObject{{"id", "b1"}, {"format", format}, {"tableOfContents", contents}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        state.insert(it.key(), it.value());
    return state;
}

const QJsonArray kChapters{
    entry("c1", "Opening", 1, 1),
    entry("c2", "The <b>River</b>", 2, 4),
    entry(QJsonValue(), "Untitled interlude", 2, 6),
    entry("c3", "Crossing", 3, 9),
};

class ContentsTest : public ScreensTest
{
protected:
    void read(const QJsonObject &state)
    {
        transport->respond("navigation.chapter", QJsonObject{});
        openReading("b1", state);
        mount({1300, 800});
    }

    ReaderContents *contents() const
    {
        for (auto *panel : app->findChildren<ReaderContents *>()) {
            if (!panel->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents) &&
                panel->isVisibleTo(app.get()))
                return panel;
        }
        return nullptr;
    }
    ReaderContentsRow *row(int index) const
    {
        return contents()->findChild<ReaderContentsRow *>(QString("contents-row-%1").arg(index));
    }
    void tap(const QString &key, int times = 1)
    {
        ASSERT_TRUE(contents());
        QPointer<QWidget> target = contents()->findChild<QWidget *>(key);
        ASSERT_TRUE(target) << key.toStdString();
        // Later taps reach the same widget while it is still there (a closing panel included).
        for (int i = 0; i < times && target; ++i)
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
    }
};

} // namespace

TEST(ReaderContentsOutlineTest, DepthsIndentsAndTheCurrentEntry)
{
    const ReaderContentsOutline levels = ReaderContentsOutline::of(bookState(kChapters));
    QList<int> depths, indents;
    for (const QJsonValue &value : levels.entries) {
        depths.append(levels.depthOf(value.toObject()));
        indents.append(ReaderContentsOutline::indentFor(levels.depthOf(value.toObject())));
    }
    EXPECT_EQ(depths, QList<int>({0, 1, 1, 2}));
    EXPECT_EQ(indents, QList<int>({13, 25, 25, 37}));
    const ReaderContentsOutline deep = ReaderContentsOutline::of(
        bookState({entry("a", "A", 0), entry("b", "B", 9), entry("c", "C", QJsonValue())}));
    EXPECT_EQ(ReaderContentsOutline::indentFor(deep.depthOf(deep.entries.at(1).toObject())), 85);
    EXPECT_EQ(deep.depthOf(deep.entries.at(2).toObject()), 0) << "an absent level counts 0";

    struct Case
    {
        const char *what;
        QJsonObject state;
        int current;
    };
    const QJsonArray shared{entry("x", "One", 0), entry("y", "Two", 0), entry("y", "Three", 0)};
    const QJsonArray pdf{entry("p1", "One", 0, 1), entry("p10", "Ten", 0, 10),
                         entry("p15", "Fifteen", 0, 15)};
    const Case cases[] = {
        {"the later of two entries of the chapter", bookState(shared, {{"chapterId", "y"}}), 2},
        {"the position's chapter when the state has none",
         bookState(shared, {{"position", QJsonObject{{"currentChapterId", "x"}}}}), 0},
        {"the chapter id wins over the position",
         bookState(shared,
                   {{"chapterId", "x"}, {"position", QJsonObject{{"currentChapterId", "y"}}}}),
         0},
        {"an unknown chapter", bookState(shared, {{"chapterId", "z"}}), -1},
        {"an entry without id is never current",
         bookState({entry(QJsonValue(), "None", 0)}, {{"chapterId", ""}}), -1},
        {"PDF on page 12", bookState(pdf, {{"page", 12}}, "pdf"), 1},
        {"PDF on page 15", bookState(pdf, {{"page", 15}}, "pdf"), 2},
        {"PDF on page 0", bookState(pdf, {{"page", 0}}, "pdf"), -1},
        {"PDF without a page", bookState(pdf, {}, "pdf"), -1},
        {"no contents", QJsonObject{}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReaderContentsOutline::of(c.state).currentIndex, c.current) << c.what;

    const ReaderContentsOutline titles = ReaderContentsOutline::of(bookState(kChapters));
    EXPECT_EQ(titles.bookmarkTitle({{"chapterId", "c3"}}), "Crossing");
    EXPECT_EQ(titles.bookmarkTitle({{"chapterId", "gone"}}), "Saved location");
    EXPECT_EQ(titles.bookmarkTitle({}), "Saved location");
    EXPECT_EQ(ReaderContentsOutline::pageText({{"page", 12}, {"pageLabel", "xii"}}), "xii");
    EXPECT_EQ(ReaderContentsOutline::pageText({{"page", 12}}), "12");
    EXPECT_EQ(ReaderContentsOutline::pageText({}), "");
}

TEST_F(ContentsTest, CurrentChapterIsMarkedAndRowsShowTitleMenuAndPage)
{
    read(bookState(kChapters, {{"chapterId", "c2"}}));
    showOverlays({"toc"});
    ASSERT_TRUE(contents());
    EXPECT_FALSE(contents()->showingBookmarks());
    QList<bool> current;
    for (int i = 0; i < kChapters.size(); ++i)
        current.append(row(i)->current());
    EXPECT_EQ(current, QList<bool>({false, true, false, false}));
    auto *target = contents()->findChild<shell::TapRow *>("contents-target-1");
    EXPECT_EQ(target->accessibleName(), "The <b>River</b>, current reading location");
    EXPECT_EQ(target->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    // A tool tip that looks like markup is laid out as rich text: it shows the title as it is.
    QTextDocument tip;
    tip.setHtml(row(1)->menuButton()->toolTip());
    EXPECT_EQ(tip.toPlainText(), "Actions for \u2068The <b>River</b>\u2069");
    EXPECT_EQ(contents()->findChild<QWidget *>("contents-page-3")->findChild<QLabel *>()->text(),
              "9");

    // The actions button opens the contents menu with the entry and its index.
    QTest::mouseClick(row(3)->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"toc", "toc-actions"}); }));
    ASSERT_TRUE(controller->tocActionsEntry);
    EXPECT_EQ(controller->tocActionsEntry->value("id"), "c3");
    EXPECT_EQ(controller->tocActionsEntry->value("tocIndex"), 3);
    ASSERT_TRUE(controller->tocActionsRect);
    EXPECT_EQ(row(3)->menuButton()->size(), QSize(44, 44));
    EXPECT_EQ(controller->tocActionsRect->size(), QSizeF(44, 44));
    EXPECT_EQ(controller->tocActionsRect->topLeft(),
              QPointF(row(3)->menuButton()->mapTo(app->window(), QPoint(0, 0))));
}

TEST_F(ContentsTest, ATapClosesThePanelAndMovesTheReaderOnce)
{
    read(bookState(kChapters, {{"chapterId", "c1"}}));
    showOverlays({"toc"});
    const int before = transport->count("navigation.chapter");
    // A double tap: the second tap lands while the first navigation runs.
    tap("contents-target-3", 2);
    ASSERT_TRUE(waitUntil([&] { return overlays().isEmpty(); }));
    drainEvents();
    EXPECT_EQ(transport->count("navigation.chapter"), before + 1);
    EXPECT_EQ(argsOf(transport->last("navigation.chapter")), QJsonObject({{"targetId", "c3"}}));

    // The page text navigates like the row.
    showOverlays({"toc"});
    tap("contents-page-0");
    ASSERT_TRUE(waitUntil([&] { return transport->count("navigation.chapter") == before + 2; }));
    EXPECT_EQ(argsOf(transport->last("navigation.chapter")), QJsonObject({{"targetId", "c1"}}));
}

TEST_F(ContentsTest, AnEntryWithoutIdIsShownButCannotBeOpened)
{
    read(bookState(kChapters));
    showOverlays({"toc"});
    const int before = transport->count("navigation.chapter");
    ASSERT_TRUE(row(2));
    EXPECT_FALSE(contents()->findChild<shell::TapRow *>("contents-target-2")->tappable());
    EXPECT_FALSE(row(2)->menuButton()->isEnabled());
    tap("contents-target-2");
    tap("contents-page-2");
    QTest::mouseClick(row(2)->menuButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(transport->count("navigation.chapter"), before);
    EXPECT_EQ(overlays(), QStringList{"toc"});
}

TEST_F(ContentsTest, AFailedMoveBringsThePanelBack)
{
    read(bookState(kChapters));
    showOverlays({"toc"});
    transport->respondError("navigation.chapter", "not-found", "That place is not in this book.");
    tap("contents-target-0");
    ASSERT_TRUE(waitUntil([&] { return controller->lastError.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"toc"}; }));
    EXPECT_EQ(*controller->lastError, "not-found: That place is not in this book.");
}

TEST_F(ContentsTest, BookmarksAreTheirOwnOverlaySoBackReturnsToChapters)
{
    const QJsonArray bookmarks{
        QJsonObject{{"blockId", "s2-o10"}, {"chapterId", "c3"}, {"page", 9}},
        QJsonObject{{"blockId", "s9-o0"}, {"chapterId", "gone"}, {"page", 40}}};
    transport->respond("bookmarks.list", bookmarks);
    read(bookState(kChapters, {{"bookmarks", bookmarks}}));
    showOverlays({"toc"});
    ReaderContents *panel = contents();
    tap("contents-tab-bookmarks");
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"toc", "toc-bookmarks"}); }));
    drainEvents();
    EXPECT_EQ(contents(), panel) << "the same panel switches tabs";
    EXPECT_TRUE(panel->showingBookmarks());
    QStringList titles;
    for (auto *label : panel->findChildren<QLabel *>("bookmark-title"))
        titles.append(label->text());
    EXPECT_EQ(titles, QStringList({"Crossing", "Saved location"}));
    EXPECT_EQ(panel->findChild<QToolButton *>("bookmark-menu-s9-o0")->toolTip(),
              "Actions for bookmark on page 40");

    // Tapping the shown tab does nothing; the system back returns to the chapters.
    tap("contents-tab-bookmarks");
    drainEvents();
    EXPECT_EQ(overlays(), QStringList({"toc", "toc-bookmarks"}));
    run(controller->systemBack());
    drainEvents();
    EXPECT_EQ(overlays(), QStringList{"toc"});
    EXPECT_EQ(contents(), panel);
    EXPECT_FALSE(panel->showingBookmarks());

    // A bookmark's actions open its menu; a tap on it moves the reader to its block.
    tap("contents-tab-bookmarks");
    ASSERT_TRUE(waitUntil([&] { return overlays().size() == 2; }));
    drainEvents();
    tap("bookmark-menu-s2-o10");
    ASSERT_TRUE(waitUntil([&] { return overlays().size() == 3; }));
    EXPECT_EQ(overlays().last(), "bookmark-actions");
    EXPECT_EQ(controller->bookmarkActionsBlockId, "s2-o10");
    run(controller->back());
    drainEvents();
    tap("bookmark-row-s9-o0");
    ASSERT_TRUE(waitUntil([&] { return overlays().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return transport->count("navigation.chapter") == 1; }));
    EXPECT_EQ(argsOf(transport->last("navigation.chapter")), QJsonObject({{"targetId", "s9-o0"}}));

    // A lone bookmarks overlay is its own panel; with no bookmarks it says how to make one.
    transport->respond("state.get", bookState(kChapters));
    run(controller->command("state.get"));
    showOverlays({"toc-bookmarks"});
    ASSERT_TRUE(contents());
    EXPECT_TRUE(contents()->showingBookmarks());
    auto *empty = contents()->findChild<QLabel *>("contents-bookmarks-empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No bookmarks yet. Save a location using the bookmark button.");
}

TEST_F(ContentsTest, TheCurrentEntryOfALongContentsIsScrolledIntoView)
{
    QJsonArray many;
    for (int i = 0; i < 2000; ++i)
        many.append(entry(QString("e%1").arg(i), QString("Chapter %1").arg(i + 1), 1 + i % 3));
    read(bookState(many, {{"chapterId", "e1990"}}));
    showOverlays({"toc"});
    drainEvents();
    ASSERT_TRUE(waitUntil([&] { return row(1990) != nullptr; }));
    ReaderContentsRow *current = row(1990);
    ASSERT_TRUE(current->current());
    EXPECT_LT(contents()->chapters()->builtCount(), 200) << "only rows near the screen are built";
    QAbstractScrollArea *list = contents()->list();
    ASSERT_TRUE(waitUntil([&] {
        const QRect shown(current->mapTo(list->viewport(), QPoint(0, 0)), current->size());
        return list->viewport()->rect().contains(shown);
    }));

    // A screenshot of a shorter contents, for people to look at.
    app.reset();
    run(controller->back());
    QJsonArray book;
    const char *titles[] = {"Cover",
                            "Part One: The Harbour",
                            "The Lighthouse",
                            "Fog",
                            "Part Two: Open Water",
                            "The Crossing",
                            "Storm at Night",
                            "Landfall",
                            "Afterword"};
    const int levels[] = {1, 1, 2, 2, 1, 2, 3, 2, 1};
    for (int i = 0; i < 9; ++i)
        book.append(entry(QString("t%1").arg(i), titles[i], levels[i], 1 + i * 14));
    transport->respond("state.get", bookState(book, {{"chapterId", "t6"}}));
    run(controller->command("state.get"));
    mount({1100, 700});
    showOverlays({"toc"});
    // The picture shows the whole panel in the window, its current chapter in view.
    const auto settled = [&] {
        if (!contents() || !row(6))
            return false;
        QAbstractScrollArea *list = contents()->list();
        const QRect shown(row(6)->mapTo(list->viewport(), QPoint(0, 0)), row(6)->size());
        const QRect panel(contents()->mapTo(app.get(), QPoint(0, 0)), contents()->size());
        return list->viewport()->rect().contains(shown) && app->rect().contains(panel);
    };
    ASSERT_TRUE(waitUntil(settled));
    EXPECT_TRUE(row(6)->current());
    const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(app->grab().save(folder + "/contents-panel.png"));
}

namespace {

// Row `index` of a test list: 40 pixels high, every seventh 90 (a title that wraps).
int rowHeight(int index)
{
    return index % 7 == 3 ? 90 : 40;
}

// The rows of `list` seen in its viewport, whole or in part, in the order they are shown.
QList<int> shownRows(const reader::ReaderContentsList &list)
{
    QList<std::pair<int, int>> seen;
    for (int i = 0; i < list.count(); ++i) {
        const QWidget *row = list.builtRow(i);
        if (!row || !row->isVisible())
            continue;
        const QRect at(row->mapTo(list.viewport(), QPoint(0, 0)), row->size());
        if (at.intersects(list.viewport()->rect()))
            seen.append({at.top(), i});
    }
    std::sort(seen.begin(), seen.end());
    QList<int> rows;
    for (const auto &[top, index] : seen)
        rows.append(index);
    return rows;
}

bool wholeInView(const reader::ReaderContentsList &list, int index)
{
    const QWidget *row = list.builtRow(index);
    return row && list.viewport()->rect().contains(
                      QRect(row->mapTo(list.viewport(), QPoint(0, 0)), row->size()));
}

} // namespace

// However long the list, only the rows in view are built; keys, the wheel and the scroll bar
// move through all of it, and the rows shown are always consecutive from the top row down.
TEST(ReaderContentsListTest, OnlyTheRowsInViewAreBuiltAndKeysReachBothEnds)
{
    constexpr int kRows = 3000;
    constexpr int kViewHeight = 400;
    auto makeRow = [](int index) {
        auto *row = new QLabel(QString("Row %1").arg(index));
        row->setObjectName(QString("row-%1").arg(index));
        row->setFixedHeight(rowHeight(index));
        return row;
    };
    reader::ReaderContentsList list(kRows, makeRow);
    list.resize(300, kViewHeight);
    list.show();
    drainEvents();
    // At most a viewport of the shortest rows, and one cut by its bottom edge.
    const int bound = kViewHeight / 40 + 1;
    const auto consecutiveFromTop = [&] {
        const QList<int> rows = shownRows(list);
        if (rows.isEmpty() || rows.first() != list.top())
            return false;
        for (int i = 1; i < rows.size(); ++i) {
            if (rows[i] != rows[i - 1] + 1)
                return false;
        }
        return list.builtCount() <= bound && rows.size() == list.builtCount();
    };
    EXPECT_EQ(list.top(), 0);
    EXPECT_TRUE(wholeInView(list, 0));
    EXPECT_TRUE(consecutiveFromTop()) << shownRows(list).size();

    struct Step
    {
        const char *what;
        std::function<void()> act;
        std::function<bool()> reached;
    };
    int before = 0;
    const Step steps[] = {
        {"End shows the last row whole at the bottom", [&] { QTest::keyClick(&list, Qt::Key_End); },
         [&] {
             return wholeInView(list, kRows - 1) &&
                    list.builtRow(kRows - 1)->mapTo(list.viewport(), QPoint(0, 0)).y() +
                            rowHeight(kRows - 1) >
                        kViewHeight - 90;
         }},
        {"Home shows the first row at the top", [&] { QTest::keyClick(&list, Qt::Key_Home); },
         [&] { return list.top() == 0 && wholeInView(list, 0); }},
        {"PageDown starts the next page at the first row not seen whole",
         [&] {
             before = shownRows(list).last();
             QTest::keyClick(&list, Qt::Key_PageDown);
         },
         [&] { return list.top() > 0 && list.top() <= before; }},
        {"the wheel scrolls down by rows",
         [&] {
             before = list.top();
             QWheelEvent wheel(QPointF(10, 10), list.viewport()->mapToGlobal(QPointF(10, 10)), {},
                               QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(list.viewport(), &wheel);
         },
         [&] { return list.top() > before; }},
        {"the scroll bar's middle shows the middle rows",
         [&] { list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2); },
         [&] { return std::abs(list.top() - kRows / 2) < bound; }},
        {"a row far away is scrolled into view", [&] { list.scrollToRow(2500); },
         [&] { return wholeInView(list, 2500); }},
        {"a row beyond the end is the last one", [&] { list.scrollToRow(9000); },
         [&] { return wholeInView(list, kRows - 1); }},
    };
    for (const Step &step : steps) {
        step.act();
        drainEvents();
        EXPECT_TRUE(step.reached()) << step.what << ": top " << list.top();
        EXPECT_TRUE(consecutiveFromTop()) << step.what << ": " << list.builtCount() << " built";
    }

    // PageDown after PageDown goes through every row once, building no more than a page.
    QTest::keyClick(&list, Qt::Key_Home);
    QSet<int> seen;
    for (int press = 0; press < kRows && !wholeInView(list, kRows - 1); ++press) {
        for (const int row : shownRows(list))
            seen.insert(row);
        ASSERT_TRUE(consecutiveFromTop()) << "after " << press << " presses";
        QTest::keyClick(&list, Qt::Key_PageDown);
    }
    for (const int row : shownRows(list))
        seen.insert(row);
    EXPECT_EQ(seen.size(), kRows) << "no row is skipped on the way to the end";
    EXPECT_TRUE(list.findChild<QLabel *>("row-0") == nullptr) << "rows scrolled away are let go";
}

TEST(ReaderContentsMenuTest, RangeLabelsAndPlacement)
{
    using reader::ReaderContentsMenu;
    const QJsonArray pdf{entry("a", "One", 0, 5), entry("a1", "One.a", 1, 8),
                         entry("b", "Two", 0, 12), entry("c", "Three", 0, 280)};
    const QJsonArray sameStart{entry("a", "One", 0, 5), entry("b", "Two", 0, 5)};
    const QJsonArray unpaged{entry("a", "One", 0, 5), entry("b", "Two", 0)};
    struct Case
    {
        const char *what;
        std::optional<QJsonObject> entry;
        QJsonArray contents;
        bool pdf;
        QString label;
    };
    const QString dash = QString(QChar(0x2013));
    const Case cases[] = {
        {"no entry", std::nullopt, pdf, true, "Page unavailable"},
        {"no page", entry("x", "X", 0), pdf, true, "Page unavailable"},
        {"PDF up to the next entry", pdf.at(0).toObject(), pdf, true, "Pages 5" + dash + "11"},
        {"PDF next entry on the same page", sameStart.at(0).toObject(), sameStart, true, "Page 5"},
        {"last PDF entry runs to the last page", pdf.at(3).toObject(), pdf, true,
         "Pages 280" + dash + "300"},
        {"next entry without a page", unpaged.at(0).toObject(), unpaged, true, "Page 5"},
        {"EPUB without an end",
         QJsonObject{{"id", "e"}, {"page", 7}, {"pageLabel", "7"}},
         {},
         false,
         "Page 7"},
        {"labels that differ",
         QJsonObject{{"page", 12}, {"pageLabel", "xii"}, {"endPage", 12}},
         {},
         false,
         "Pages xii" + dash + "12"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReaderContentsMenu::rangeLabel(c.entry, c.contents, 300, c.pdf), c.label)
            << c.what;
    }

    struct Place
    {
        const char *what;
        QRectF anchor;
        QSize area;
        QRect card;
    };
    const Place places[] = {
        {"below, right edges aligned", {500, 100, 44, 44}, {1300, 800}, {344, 150, 200, 120}},
        {"above near the bottom", {500, 700, 44, 44}, {1300, 800}, {344, 574, 200, 120}},
        {"kept 12 from the left", {0, 100, 44, 44}, {1300, 800}, {12, 150, 200, 120}},
        {"no anchor", {}, {1300, 800}, {12, 12, 200, 120}},
        {"narrow window", {200, 100, 44, 44}, {280, 800}, {12, 150, 256, 120}},
    };
    for (const Place &p : places) {
        const QSize natural = p.area.width() < 296 ? QSize(300, 120) : QSize(200, 120);
        EXPECT_EQ(ReaderContentsMenu::placement(p.anchor, p.area, natural), p.card) << p.what;
    }
}

TEST_F(ContentsTest, TheEntryMenuOpensAtItsButtonAndABookmarkMenuRemoves)
{
    const QJsonArray bookmarks{
        QJsonObject{{"blockId", "s2-o10"}, {"chapterId", "c3"}, {"page", 9}}};
    transport->respond("bookmarks.list", bookmarks);
    read(bookState(kChapters, {{"bookmarks", bookmarks}}));
    showOverlays({"toc"});
    QTest::mouseClick(row(1)->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"toc", "toc-actions"}); }));
    drainEvents();
    auto *card = app->findChild<QFrame *>("contents-context-menu");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<QLabel *>("contents-menu-range")->text(), "Page 4");
    EXPECT_FALSE(card->findChild<QPushButton *>("contents-prepare")) << "no account";
    EXPECT_TRUE(card->findChild<QPushButton *>("contents-review-vocabulary"));
    const QRect button(row(1)->menuButton()->mapTo(app.get(), QPoint(0, 0)), QSize(44, 44));
    EXPECT_EQ(card->mapTo(app.get(), QPoint(0, 0)).y(), button.bottom() + 1 + 6);
    EXPECT_EQ(card->mapTo(app.get(), QPoint(card->width(), 0)).x(), button.right() + 1);
    // A tap beside the card closes it.
    QWidget *dismiss = app->findChild<QWidget *>("contents-menu-dismiss");
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton, {}, QPoint(1200, 700));
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"toc"}; }));

    // A bookmark's Remove is disabled while a removal runs, and closes the menu when done.
    transport->hold("bookmark.remove");
    showOverlays({"toc", "toc-bookmarks"});
    QTest::mouseClick(contents()->findChild<QToolButton *>("bookmark-menu-s2-o10"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays().size() == 3; }));
    drainEvents();
    auto *remove = app->findChild<QPushButton *>("bookmark-menu-remove");
    ASSERT_TRUE(remove && remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->bookmarkBusy; }));
    EXPECT_FALSE(remove->isEnabled());
    transport->replyTo("bookmark.remove", QJsonArray{});
    ASSERT_TRUE(waitUntil([&] { return overlays().size() == 2; }));
    EXPECT_TRUE(controller->bookmarks().isEmpty());
}
