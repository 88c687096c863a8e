#include "reader/selected_text_menu.h"
#include "screens_fixture.h"
#include "shell/reader_workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using reader::SelectedTextMenu;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;

namespace {

QJsonObject selectionMap(const QString &text, const QJsonObject &extra = {})
{
    QJsonObject map{{"selection", QJsonObject{{"exactText", text}}}, {"x", 400}, {"y", 300}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QJsonObject yellowHighlight()
{
    return {{"id", "a1"}, {"category", "Yellows"}, {"exactText", "a passage"}, {"note", ""}};
}

class SelectedTextMenuTest : public ScreensTest
{
protected:
    void openWithSelection(const QJsonObject &selection, QSize size = {1300, 800},
                           const QJsonObject &extraState = {})
    {
        pageView = new QWidget;
        transport->pageView = [this] { return pageView.data(); };
        mount(size);
        QJsonObject state{{"book", QJsonObject{{"format", "epub"}}}};
        for (auto it = extraState.begin(); it != extraState.end(); ++it)
            state.insert(it.key(), it.value());
        openReading("b1", state);
        event("selection.changed", selection);
        drainEvents();
    }
    SelectedTextMenu *menu() const { return app->workspace()->selectedTextMenu(); }
    QToolButton *action(const char *key) const
    {
        return menu()->findChild<QToolButton *>(QString::fromLatin1(key));
    }
    QAbstractButton *swatch(const char *category) const
    {
        return menu()->findChild<QAbstractButton *>(QStringLiteral("selected-text-color-") +
                                                    QString::fromLatin1(category));
    }

    QPointer<QWidget> pageView;
};

} // namespace

TEST(SelectedTextMenuPlacement, SizeAndPositionStayInsideTheWindow)
{
    struct Case
    {
        const char *what;
        QJsonObject selection;
        QPoint origin;
        QSize window;
        bool colors;
        int actions;
        QRect expected;
    };
    const QJsonObject below{{"x", 400}, {"y", 300}};
    const QJsonObject above{{"x", 400}, {"y", 300}, {"placement", "above"}};
    const Case cases[] = {
        {"centred on the anchor, top edge at it",
         below,
         {},
         {1300, 800},
         true,
         4,
         {400 - 105, 300, 210, 90}},
        {"the page's origin moves the anchor",
         below,
         {20, 30},
         {1300, 800},
         true,
         4,
         {420 - 105, 330, 210, 90}},
        {"more actions than colours widen it",
         below,
         {},
         {1300, 800},
         true,
         6,
         {400 - 125, 300, 250, 90}},
        {"above with colours: bottom edge at the anchor",
         above,
         {},
         {1300, 800},
         true,
         4,
         {295, 210, 210, 90}},
        {"above without colours: 50 above", above, {}, {1300, 800}, false, 4, {315, 250, 170, 50}},
        {"no anchor: centre and 100 down", {}, {}, {1300, 800}, true, 4, {650 - 105, 100, 210, 90}},
        {"a narrow window: 184 wide, 8 from the left",
         below,
         {},
         {200, 800},
         true,
         6,
         {8, 300, 184, 90}},
        {"far right: kept 8 from the right edge",
         QJsonObject{{"x", 1290}, {"y", 300}},
         {},
         {1300, 800},
         true,
         4,
         {1300 - 210 - 8, 300, 210, 90}},
        {"a selection on the last line: kept 8 above the bottom",
         QJsonObject{{"x", 400}, {"y", 780}},
         {},
         {1300, 800},
         true,
         4,
         {295, 800 - 90 - 8, 210, 90}},
        {"above near the top: kept 8 below the top",
         QJsonObject{{"x", 400}, {"y", 30}, {"placement", "above"}},
         {},
         {1300, 800},
         true,
         4,
         {295, 8, 210, 90}},
        {"a window lower than the menu: the top stays at 8",
         below,
         {},
         {1300, 60},
         true,
         4,
         {295, 8, 210, 90}},
        {"anchors that are not numbers count as absent",
         QJsonObject{{"x", "10"}, {"y", QJsonValue()}},
         {},
         {1300, 800},
         true,
         4,
         {545, 100, 210, 90}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            reader::selectedTextMenuRect(c.selection, c.origin, c.window, c.colors, c.actions),
            c.expected)
            << c.what;
    }
}

TEST_F(SelectedTextMenuTest, DrawnOnlyForAShownSelectionOfAnEpubWithNoOverlay)
{
    openWithSelection(selectionMap("some words"));
    ASSERT_TRUE(menu());
    EXPECT_TRUE(menu()->isVisible());
    EXPECT_EQ(menu()->accessibleName(), "Selected text actions");
    EXPECT_EQ(menu()->geometry(), QRect(400 - 105, 300, 210, 90))
        << "five colours and four actions (no audio, no account): as wide as the colours";

    event("selection.changed", selectionMap("some words", {{"menuHidden", true}}));
    drainEvents();
    EXPECT_FALSE(menu()) << "the pointer is still down";

    event("selection.changed", selectionMap("some words"));
    drainEvents();
    ASSERT_TRUE(menu());
    showOverlays({"toc"});
    EXPECT_FALSE(menu()) << "an overlay covers the page";
}

// The rows' buttons are whole: no scroll bar or border eats into them, and the rows show the
// card's own background between their buttons.
TEST_F(SelectedTextMenuTest, EveryButtonIsDrawnWholeOnTheCard)
{
    openWithSelection(selectionMap("some words"));
    for (const int windowWidth : {1300, 170}) {
        SCOPED_TRACE(windowWidth);
        app->resize(windowWidth, 800);
        drainEvents();
        ASSERT_TRUE(menu());
        // In the narrow window both rows scroll sideways.
        const bool fits = menu()->width() == 5 * 40 + 10;
        EXPECT_EQ(fits, windowWidth == 1300);
        for (const char *key : {"selected-text-colors", "selected-text-actions"}) {
            const auto *row = menu()->findChild<QScrollArea *>(key);
            ASSERT_TRUE(row) << key;
            const QWidget *viewport = row->viewport();
            const QRect shown(viewport->mapTo(menu(), QPoint()), viewport->size());
            EXPECT_EQ(shown.height(), 36) << key;
            EXPECT_TRUE(menu()->rect().adjusted(6, 6, -6, -6).contains(shown)) << key;
            if (!fits)
                continue;
            for (const QWidget *button : row->widget()->findChildren<QWidget *>()) {
                if (!button->isVisibleTo(menu()))
                    continue;
                const QRect at(button->mapTo(menu(), QPoint()), button->size());
                EXPECT_TRUE(shown.contains(at))
                    << key << " " << button->objectName().toStdString();
            }
        }
        if (!fits)
            continue;
        const QImage picture = menu()->grab().toImage();
        const QWidget *copy = action("selected-text-copy");
        const QPoint gap = copy->mapTo(menu(), QPoint(copy->width() + 1, copy->height() / 2));
        EXPECT_EQ(picture.pixelColor(gap), picture.pixelColor(menu()->width() / 2, 4))
            << "between two actions the card itself shows";
    }
}

TEST_F(SelectedTextMenuTest, NotDrawnOverAPdf)
{
    pageView = new QWidget;
    transport->pageView = [this] { return pageView.data(); };
    mount();
    openReading("b1", {{"book", QJsonObject{{"format", "pdf"}}}});
    event("selection.changed", selectionMap("some words"));
    drainEvents();
    EXPECT_FALSE(menu());
}

TEST_F(SelectedTextMenuTest, ABlankSelectionOffersOnlyCopy)
{
    openWithSelection(selectionMap("   \n "));
    ASSERT_TRUE(menu());
    EXPECT_FALSE(menu()->findChild<QScrollArea *>("selected-text-colors")->isVisibleTo(menu()));
    EXPECT_EQ(menu()->height(), 50);
    EXPECT_EQ(menu()->width(), 4 * 40 + 10);
    EXPECT_TRUE(action("selected-text-copy")->isEnabled());
    for (const char *key :
         {"selected-text-translate", "selected-text-web-search", "selected-text-annotate"})
        EXPECT_FALSE(action(key)->isEnabled()) << key;
}

TEST_F(SelectedTextMenuTest, SwatchTooltipsFollowTheHighlightUnderTheSelection)
{
    openWithSelection(selectionMap("a passage", {{"annotation", yellowHighlight()}}));
    ASSERT_TRUE(menu());
    const QList<QPair<const char *, const char *>> expected{
        {"Yellows", "Remove yellow highlight"},
        {"Greens", "Change highlight to green"},
        {"Blues", "Change highlight to blue"},
        {"Oranges", "Change highlight to orange"},
        {"Pinks", "Change highlight to pink"}};
    for (const auto &[category, tip] : expected)
        EXPECT_EQ(swatch(category)->toolTip(), tip) << category;

    event("selection.changed", selectionMap("a passage"));
    drainEvents();
    EXPECT_EQ(swatch("Pinks")->toolTip(), "Highlight pink");
}

TEST_F(SelectedTextMenuTest, ASwatchHighlightsOnceWhileItsChangeRuns)
{
    openWithSelection(selectionMap("a passage"));
    ASSERT_TRUE(menu());
    QTest::mouseClick(swatch("Greens"), Qt::LeftButton);
    ASSERT_EQ(transport->count("selection.highlight"), 1);
    EXPECT_EQ(argsOf(transport->last("selection.highlight")),
              QJsonObject({{"category", "Greens"}, {"note", ""}}));
    EXPECT_TRUE(menu()->busy());
    EXPECT_FALSE(swatch("Blues")->isEnabled());
    EXPECT_FALSE(action("selected-text-copy")->isEnabled());
    QTest::mouseClick(swatch("Blues"), Qt::LeftButton);
    QTest::mouseClick(action("selected-text-translate"), Qt::LeftButton);
    EXPECT_EQ(transport->count("selection.highlight"), 1);
    EXPECT_EQ(transport->count("selection.translate"), 0);

    transport->replyTo("selection.highlight", QJsonValue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu()->busy(); }));
    EXPECT_TRUE(swatch("Blues")->isEnabled());
}

TEST_F(SelectedTextMenuTest, TheCurrentColourRemovesTheHighlight)
{
    transport->respond("annotation.delete", QJsonValue());
    openWithSelection(selectionMap("a passage", {{"annotation", yellowHighlight()}}));
    QTest::mouseClick(swatch("Yellows"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("annotation.delete"); }));
    EXPECT_EQ(argsOf(transport->last("annotation.delete")), QJsonObject({{"annotationId", "a1"}}));
    EXPECT_EQ(transport->count("selection.highlight"), 0);
}

TEST_F(SelectedTextMenuTest, ActionsSendTheirCommands)
{
    for (const char *type :
         {"selection.playFromHere", "selection.translate", "selection.webSearch"})
        transport->respond(type, QJsonValue());
    openWithSelection(selectionMap("a passage", {{"mediaOverlayStart", "p1"}}), {1300, 800},
                      {{"audio", QJsonObject{{"available", true}}}});
    ASSERT_TRUE(menu());
    ASSERT_TRUE(action("selected-text-play")->isVisibleTo(menu()));
    EXPECT_EQ(action("selected-text-play")->toolTip(), "Play narration from selected text");
    EXPECT_EQ(menu()->width(), 5 * 40 + 10);
    const QList<QPair<const char *, const char *>> actions{
        {"selected-text-play", "selection.playFromHere"},
        {"selected-text-translate", "selection.translate"},
        {"selected-text-web-search", "selection.webSearch"}};
    for (const auto &[key, type] : actions) {
        QTest::mouseClick(action(key), Qt::LeftButton);
        ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count(type) == 1; })) << type;
        EXPECT_EQ(argsOf(transport->last(type)), QJsonObject()) << type;
    }
    EXPECT_FALSE(action("selected-text-ai")->isVisibleTo(menu())) << "no account";

    event("selection.changed", selectionMap("a passage"));
    drainEvents();
    EXPECT_FALSE(action("selected-text-play")->isEnabled()) << "no place to start narration";
}

TEST_F(SelectedTextMenuTest, AnnotateOpensTheEditorForTheLiveSelection)
{
    openWithSelection(selectionMap("a passage"));
    controller->editingAnnotation = yellowHighlight();
    QTest::mouseClick(action("selected-text-annotate"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlays().contains("annotate"); }));
    EXPECT_FALSE(controller->editingAnnotation);
    drainEvents();
    EXPECT_FALSE(menu()) << "the editor covers the page";
}

TEST_F(SelectedTextMenuTest, CopyPutsPlainTextOnTheClipboardAndShowsTheOutcome)
{
    openWithSelection(
        selectionMap("<b>a</b>\u00ADpassage", {{"clipboardText", "<b>a</b>passage"}}));
    ASSERT_TRUE(menu());
    QTest::mouseClick(action("selected-text-copy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<b>a</b>passage");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
    EXPECT_EQ(menu()->copyState(), SelectedTextMenu::CopyState::Copied);
    EXPECT_EQ(action("selected-text-copy")->toolTip(), "Copied");

    // The state is the copy of this selection's text only.
    event("selection.changed", selectionMap("other words"));
    drainEvents();
    EXPECT_EQ(action("selected-text-copy")->toolTip(), "Copy");
    QTest::mouseClick(action("selected-text-copy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "other words")
        << "without a clipboard text the selected text is copied";

    SelectedTextMenu refusing(*controller, shell::tessikTheme(shell::Brightness::Light), nullptr,
                              [](const QString &) { return false; });
    refusing.setSelection(selectionMap("words"), {});
    refusing.copy();
    EXPECT_EQ(refusing.copyState(), SelectedTextMenu::CopyState::Failed);
    EXPECT_EQ(refusing.findChild<QToolButton *>("selected-text-copy")->toolTip(), "Copy failed");
}
