#include "core/controller_action.h"
#include "reader/reader_preference_menu.h"
#include "reader/reader_text_settings.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "ui/reader_panel_surface.h"
#include "ui/tessik_theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using reader::ReaderPreferenceMenu;
using reader::ReaderTextSettings;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::FakeReply;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QJsonObject kPreferences{{"theme", "sepia"},        {"fontSize", 40},
                               {"margin", "standard"},    {"lineSpacing", "comfortable"},
                               {"textAlignment", "left"}, {"fontFamily", "lora"}};

// A reader page whose preferences follow the changes it accepts, as the runtime's do.
class TextSettingsTest : public ScreensTest
{
protected:
    void SetUp() override
    {
        preferences = kPreferences;
        transport->on("state.get",
                      [this](const QJsonObject &) { return FakeReply::value(state()); });
        transport->on("preferences.set", [this](const QJsonObject &command) {
            const QJsonObject change = command.value("preferences").toObject();
            for (auto it = change.begin(); it != change.end(); ++it)
                preferences.insert(it.key(), it.value());
            return FakeReply::value(QJsonObject{});
        });
        openBook("b1", state());
        drainEvents();
        mount({1300, 800});
        showOverlays({"settings"});
    }

    QJsonObject state() const
    {
        return {{"book", QJsonObject{{"id", "b1"}, {"format", "epub"}}},
                {"preferences", preferences}};
    }

    QJsonObject lastChange() const
    {
        return argsOf(transport->last("preferences.set")).value("preferences").toObject();
    }

    void click(const QString &key)
    {
        QWidget *target = visible(key);
        ASSERT_TRUE(target) << key.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
    }

    // Clicks and waits until the change has been sent and the panel redrawn from the reply.
    void change(const QString &key)
    {
        const int before = transport->count("preferences.set");
        click(key);
        ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == before + 1; }));
        drainEvents();
    }

    QStringList overlaysNow()
    {
        drainEvents();
        return controller->current().overlays;
    }

    ReaderPreferenceMenu *menu() const
    {
        return visible<ReaderPreferenceMenu>("preference-margin");
    }

    QJsonObject preferences;
};

} // namespace

TEST(PreferenceMenuPlacementTest, UnderOrOverItsButtonAndInsideTheWindow)
{
    struct Case
    {
        const char *what;
        QSizeF layer;
        QRectF anchor;
        qreal natural;
        QRectF placed;
    };
    const Case cases[] = {
        {"under the button when it fits",
         {400, 800},
         {100, 100, 150, 32},
         120,
         {100, 132, 150, 120}},
        {"over the button when only the room above holds it",
         {400, 600},
         {100, 500, 150, 32},
         120,
         {100, 380, 150, 120}},
        {"shifted left at the right edge",
         {400, 600},
         {350, 100, 150, 32},
         120,
         {250, 132, 150, 120}},
        {"never wider than the window", {100, 600}, {0, 100, 150, 32}, 120, {0, 132, 100, 120}},
        {"cut to the larger room", {400, 300}, {0, 100, 150, 32}, 500, {0, 132, 150, 168}},
        {"cut to the room above when that is larger",
         {400, 300},
         {0, 200, 150, 32},
         500,
         {0, 0, 150, 200}},
        {"an anchor not laid out: an empty menu at the origin",
         {400, 300},
         {},
         100,
         {0, 0, 0, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReaderPreferenceMenu::placement(c.layer, c.anchor, c.natural), c.placed);
    }
}

TEST(TextSettingsSizeTest, FontSizeStepsStayWithinTenAndForty)
{
    struct Case
    {
        QJsonValue current;
        int step;
        std::optional<int> sent;
    };
    const Case cases[] = {
        {40, 1, 40}, {10, -1, 10},  {17.6, 1, 18},          {17.6, -1, 16}, {18, 1, 19},
        {39, 1, 40}, {"18", 1, {}}, {QJsonValue(), -1, {}}, {41, 1, 40},    {9, -1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.current, c.step}).toJson().toStdString());
        EXPECT_EQ(ReaderTextSettings::steppedFontSize(c.current, c.step), c.sent);
    }
}

TEST_F(TextSettingsTest, ShowsTheRuntimeValuesAndSendsEachChange)
{
    auto tileSelected = [&](const char *theme) {
        QWidget *tile = visible(QString("reader-theme-") + theme);
        return tile && tile->property("selected").toBool();
    };
    EXPECT_TRUE(tileSelected("sepia"));
    EXPECT_FALSE(tileSelected("white"));
    auto *size = visible<QLabel>("reader-font-size");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->text(), "40px");
    EXPECT_EQ(visible<QLabel>("reader-typeface-name")->text(), "Lora");

    struct Step
    {
        QString widget;
        QJsonObject sent;
    };
    const Step steps[] = {
        {"reader-font-size-increase", {{"fontSize", 40}}},
        {"reader-font-size-decrease", {{"fontSize", 39}}},
        {"reader-theme-black", {{"theme", "black"}}},
        {"reader-theme-white", {{"theme", "white"}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.widget.toStdString());
        change(step.widget);
        EXPECT_EQ(lastChange(), step.sent);
    }
    // Redrawn from the runtime's reply: the last choices show.
    EXPECT_TRUE(tileSelected("white"));
    EXPECT_FALSE(tileSelected("black"));
    EXPECT_EQ(visible<QLabel>("reader-font-size")->text(), "39px");

    preferences.insert("fontSize", 10);
    controller->readerState = state();
    emit controller->changed();
    drainEvents();
    change("reader-font-size-decrease");
    EXPECT_EQ(lastChange(), QJsonObject({{"fontSize", 10}}));

    click("reader-typeface");
    EXPECT_EQ(overlaysNow(), QStringList({"settings", "font"}));
}

// Presses quicker than the runtime's answers each count: every one steps from the size the one
// before asked for, and the panel keeps its rows (the button pressed is the same each time).
TEST_F(TextSettingsTest, QuickPressesOfTheSizeStepEachCount)
{
    preferences.insert("fontSize", 18);
    controller->readerState = state();
    emit controller->changed();
    drainEvents();
    transport->hold("preferences.set");
    const QPointer<QToolButton> plus = visible<QToolButton>("reader-font-size-increase");
    ASSERT_TRUE(plus);
    for (int press = 0; press < 3; ++press)
        QTest::mouseClick(plus, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == 3; }));
    QList<int> sent;
    for (const QJsonObject &command : transport->commands("preferences.set"))
        sent.append(argsOf(command).value("preferences").toObject().value("fontSize").toInt());
    EXPECT_EQ(sent, QList<int>({19, 20, 21}));

    preferences.insert("fontSize", 21);
    for (int answer = 0; answer < 3; ++answer)
        transport->replyTo("preferences.set", QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("reader-font-size")->text() == "21px"; }));
    EXPECT_EQ(plus, visible<QToolButton>("reader-font-size-increase")) << "the same button";

    // A failed press leaves the runtime's size to step from.
    transport->hold("preferences.set");
    QTest::mouseClick(plus, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == 4; }));
    transport->failTo("preferences.set", "invalid", "No.");
    drainEvents();
    transport->hold("preferences.set");
    QTest::mouseClick(plus, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == 5; }));
    EXPECT_EQ(lastChange(), QJsonObject({{"fontSize", 22}}));
}

// The dialog takes each reader theme as it is chosen, in place: its frame, header and rows are
// drawn in the new theme's colours by the same widgets.
TEST_F(TextSettingsTest, TheDialogTakesEachThemeInPlace)
{
    const QPointer<QWidget> page = visible("overlay-0-settings");
    ASSERT_TRUE(page);
    auto *dialog = qobject_cast<shell::HalvoDialogPage *>(page.data());
    ASSERT_TRUE(dialog && dialog->surface());
    const QPointer<QWidget> tiles = visible("reader-theme-white");
    for (const char *theme : {"black", "white", "grey", "sepia"}) {
        SCOPED_TRACE(theme);
        change(QString("reader-theme-") + theme);
        const shell::TessikTheme wanted = shell::tessikReaderWindowTheme(theme);
        ASSERT_TRUE(waitUntil(
            [&] { return dialog->surface()->background() == wanted.dialogs.background; }));
        EXPECT_EQ(page, visible("overlay-0-settings")) << "the same dialog";
        EXPECT_EQ(tiles, visible("reader-theme-white")) << "the same rows";
        QWidget *frame = dialog->surface()->frame();
        const QImage picture = frame->grab().toImage();
        EXPECT_EQ(picture.pixelColor(frame->width() / 2, 6).rgb(), wanted.dialogs.background.rgb());
        // The heading's text is drawn in the theme's text colour.
        auto *row = visible<QFrame>("reader-setting-font-size");
        ASSERT_TRUE(row);
        auto *heading = row->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(heading);
        const QImage text = heading->grab().toImage();
        bool inked = false;
        for (int y = 0; y < text.height() && !inked; ++y)
            for (int x = 0; x < text.width() && !inked; ++x)
                inked = text.pixelColor(x, y).rgb() == wanted.scheme.onSurface.rgb();
        EXPECT_TRUE(inked) << "the row title in the theme's text colour";
    }
}

TEST_F(TextSettingsTest, APreferenceMenuOpensAtItsButtonAndClosesOnceTheChoiceIsSaved)
{
    click("reader-preference-margin");
    ASSERT_EQ(overlaysNow(), QStringList({"settings", "preference-margin"}));
    ASSERT_TRUE(waitUntil([&] { return menu() && menu()->anchorRect().has_value(); }));
    // The settings redraw on every change: the button shown now is the menu's anchor.
    auto *button = visible<QPushButton>("reader-preference-margin");
    ASSERT_TRUE(button);
    QFrame *card = menu()->menu();
    const auto cardRect = [&] { return QRect(card->mapTo(app.get(), QPoint()), card->size()); };
    // The dialog under it may still be sliding in: the menu follows its button frame by frame.
    EXPECT_TRUE(waitUntil([&] {
        const QRect now(button->mapTo(app.get(), QPoint()), button->size());
        return cardRect().top() == now.bottom() + 1 && cardRect().left() == now.left();
    })) << "right under its button";
    EXPECT_EQ(cardRect().width(), button->width()) << "never wider than its button";
    QStringList rows;
    for (auto *row : card->findChildren<QPushButton *>())
        rows.append(row->objectName());
    EXPECT_EQ(rows,
              QStringList({"reader-preference-option-narrow", "reader-preference-option-standard",
                           "reader-preference-option-wide"}));
    EXPECT_TRUE(card->findChild<QPushButton *>("reader-preference-option-standard")
                    ->findChild<QLabel *>("reader-preference-check"));

    change("reader-preference-option-wide");
    EXPECT_EQ(lastChange(), QJsonObject({{"margin", "wide"}}));
    EXPECT_EQ(overlaysNow(), QStringList({"settings"}));
    EXPECT_EQ(visible<QPushButton>("reader-preference-margin")
                  ->findChild<QLabel *>("reader-preference-value")
                  ->text(),
              "Wide");
}

TEST_F(TextSettingsTest, AChoiceWhileSavingIsIgnoredAndALateReplyClosesNothing)
{
    click("reader-preference-margin");
    ASSERT_TRUE(waitUntil([&] { return menu() != nullptr; }));
    transport->hold("preferences.set");
    click("reader-preference-option-wide");
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == 1; }));
    ASSERT_TRUE(menu()->busy());
    shell::startAction(*controller, menu()->choose("narrow"));
    drainEvents();
    EXPECT_EQ(transport->count("preferences.set"), 1) << "busy: the second choice is ignored";

    // The user leaves with Escape before the reply: the reply must not close the settings.
    shell::startAction(*controller, controller->back());
    ASSERT_EQ(overlaysNow(), QStringList({"settings"}));
    transport->replyTo("preferences.set", QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return transport->count("state.get") > 0; }));
    drainEvents();
    EXPECT_EQ(overlaysNow(), QStringList({"settings"}));
}

TEST_F(TextSettingsTest, AFailedChoiceKeepsTheMenuOpenWithTheError)
{
    click("reader-preference-lineSpacing");
    ASSERT_EQ(overlaysNow(), QStringList({"settings", "preference-lineSpacing"}));
    transport->respondError("preferences.set", "invalid", "That spacing is not available.");
    const int before = transport->count("preferences.set");
    click("reader-preference-option-relaxed");
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == before + 1; }));
    ASSERT_TRUE(waitUntil([&] { return visible<QLabel>("reader-preference-error") != nullptr; }));
    EXPECT_EQ(visible<QLabel>("reader-preference-error")->text(),
              "invalid: That spacing is not available.");
    EXPECT_EQ(overlaysNow(), QStringList({"settings", "preference-lineSpacing"}));
    EXPECT_EQ(preferences.value("lineSpacing"), "comfortable") << "nothing changed";
}

TEST_F(TextSettingsTest, AMenuWithoutAnAnchorShowsOnlyItsDismissLayer)
{
    controller->preferenceKeys.clear();
    app::HalvoLocation entry = controller->current();
    entry.overlays = {"settings", "preference-margin"};
    controller->_push(entry);
    drainEvents();
    auto *bare = visible<ReaderPreferenceMenu>("preference-margin");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->menu(), nullptr);
    click("reader-preference-dismiss");
    EXPECT_EQ(overlaysNow(), QStringList({"settings"}));
}

// The panel says whose faces the book's text takes, and leads back to the book's own once a
// typeface was picked.
TEST_F(TextSettingsTest, SaysWhichTypefaceSetsTheBooksText)
{
    const struct
    {
        QJsonObject preferences;
        QString says;
        bool wayBack;
    } cases[] = {
        {{}, "The book's own typefaces are kept where it names them; Lora sets the rest.", false},
        {{{"bookTypeface", true}}, "The book's own typefaces are kept", false},
        {{{"bookTypeface", false}}, "Lora sets the book's text; code and mathematics keep", true},
        {{{"bookTypeface", false}, {"removePublisherStyles", true}},
         "Lora sets all of the text: publisher styles are removed.",
         false},
        {{{"removePublisherStyles", true}}, "Lora sets all of the text", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.preferences).toJson(QJsonDocument::Compact).toStdString());
        preferences = kPreferences;
        for (auto it = c.preferences.begin(); it != c.preferences.end(); ++it)
            preferences.insert(it.key(), it.value());
        controller->readerState = state();
        emit controller->changed();
        drainEvents();
        auto *says = visible<QLabel>("reader-typeface-applies");
        ASSERT_TRUE(says);
        EXPECT_TRUE(says->text().startsWith(c.says)) << says->text().toStdString();
        EXPECT_EQ(says->textFormat(), Qt::PlainText);
        EXPECT_EQ(visible("reader-typeface-book") != nullptr, c.wayBack);
    }
    preferences.insert("bookTypeface", false);
    preferences.insert("removePublisherStyles", false);
    controller->readerState = state();
    emit controller->changed();
    drainEvents();
    change("reader-typeface-book");
    EXPECT_EQ(lastChange(), QJsonObject({{"bookTypeface", true}}));
    EXPECT_TRUE(visible<QLabel>("reader-typeface-applies")->text().startsWith("The book's own"));
    EXPECT_EQ(visible("reader-typeface-book"), nullptr);
}
