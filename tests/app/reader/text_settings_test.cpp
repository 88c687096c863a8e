#include "core/controller_action.h"
#include "reader/reader_preference_menu.h"
#include "reader/reader_text_settings.h"
#include "screens_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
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
