#include "screens_fixture.h"
#include "shell/app_shell.h"
#include "shell/reader_workspace.h"
#include "shell/window_close_flush.h"
#include "ui/clamped_label.h"
#include "ui/text_scale.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QStringList kAllTabs{"app-tab-library", "app-tab-notes", "app-tab-words",
                           "app-tab-app-settings"};

// The label a tab shows, or nothing when it shows none.
QString tabLabel(const QToolButton *button)
{
    const auto *label = button->findChild<shell::ClampedLabel *>();
    return label && label->isVisibleTo(button) ? label->fullText() : QString();
}

} // namespace

TEST_F(ScreensTest, WideHomeShellHasHeaderWithTopTabsAndNoBottomBar)
{
    mount({1300, 800});
    ASSERT_TRUE(visible("app-header"));
    EXPECT_GE(visible("app-header")->height(), 80);
    EXPECT_EQ(visible<QLabel>("app-name")->text(), "Tessik Reader");
    EXPECT_TRUE(visible("app-settings-button"));
    QWidget *top = visible("app-top-navigation");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->width(), 414);
    EXPECT_FALSE(visible("app-bottom-navigation"));
    QStringList tabs;
    for (auto *button : top->findChildren<QToolButton *>())
        tabs << button->objectName();
    EXPECT_EQ(tabs, kAllTabs.mid(0, 3)) << "the header carries Settings itself";
    auto *library = top->findChild<QToolButton *>("app-tab-library");
    EXPECT_TRUE(library->isChecked());
    EXPECT_EQ(tabLabel(library), "Library");
    EXPECT_EQ(library->toolTip(), "Library");
    EXPECT_EQ(tabLabel(top->findChild<QToolButton *>("app-tab-notes")), "Highlights");
}

TEST_F(ScreensTest, NarrowHomeShellHasOnlyTheBottomBarWithTheSelectedTabWider)
{
    mount({1000, 800});
    EXPECT_FALSE(visible("app-header"));
    QWidget *bottom = visible("app-bottom-navigation");
    ASSERT_TRUE(bottom);
    EXPECT_LE(bottom->width(), 370);
    EXPECT_EQ(bottom->height(), 57);
    QStringList tabs;
    for (auto *button : bottom->findChildren<QToolButton *>())
        tabs << button->objectName();
    EXPECT_EQ(tabs, kAllTabs);
    auto *library = bottom->findChild<QToolButton *>("app-tab-library");
    auto *notes = bottom->findChild<QToolButton *>("app-tab-notes");
    EXPECT_GT(library->width(), notes->width());
    EXPECT_EQ(tabLabel(library), "Library");
    EXPECT_TRUE(tabLabel(notes).isEmpty()) << "only the selected tab is labelled";
    EXPECT_EQ(notes->toolTip(), "Highlights");
}

// The first run's welcome fits a 1200 × 800 window whole: nothing of it is cut off at the
// window's edge or left to a scroll bar.
TEST_F(ScreensTest, TheFirstRunWelcomeFitsA1200By800Window)
{
    transport->respond(
        "app.library",
        QJsonObject{{"items", QJsonArray{}}, {"total", 0}, {"offset", 0}, {"libraryTotal", 0},
                    {"capabilities", QJsonObject{{"import", true}, {"linkedFolders", true}}}});
    run(controller->refreshLibrary(0));
    mount({1200, 800});
    ASSERT_TRUE(waitUntil([&] { return visible("library-welcome") != nullptr; }));
    drainEvents();
    QWidget *welcome = visible("library-welcome");
    for (QWidget *part : welcome->findChildren<QWidget *>()) {
        if (!part->isVisibleTo(app.get()) || part->objectName().isEmpty())
            continue;
        const QRect inWindow(part->mapTo(app.get(), QPoint()), part->size());
        EXPECT_TRUE(app->rect().contains(inWindow))
            << part->objectName().toStdString() << " reaches past the window";
    }
    for (QWidget *parent = welcome->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the welcome scrolls";
        }
    const QString picture = QDir(TESSIK_BINARY_DIR).filePath("first-run-1200x800.png");
    EXPECT_TRUE(app->grab().save(picture));
}

struct NarrowTabCase
{
    int width;
    qreal scale;
    // Whether the bar has room for the selected tab's whole label, whichever tab it is.
    bool labelled;
};

// At every narrow width, with ordinary and large text, the selected tab of the bottom bar shows
// its whole label on one line inside its button, or, where the window is too narrow for it, no
// label (its tooltip and accessible name still carry it); never a cut one.
TEST_F(ScreensTest, TheBottomBarNeverCutsTheSelectedTabsLabel)
{
    const NarrowTabCase cases[] = {
        {1199, 1.0, true}, {1000, 1.0, true},  {700, 1.0, true},   {480, 1.0, true},
        {400, 1.0, true},  {300, 1.0, false},  {200, 1.0, false},  {120, 1.0, false},
        {1000, 1.39, true}, {600, 1.39, true}, {360, 1.39, false}, {200, 1.39, false},
        {1000, 2.0, false}, {300, 2.0, false},
    };
    mount({1000, 800});
    for (const QString tab : {"library", "notes", "words"}) {
        QTest::mouseClick(visible<QToolButton>("app-tab-" + tab), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return controller->current().tab == tab; }));
        for (const NarrowTabCase &c : cases) {
            shell::setTextScale(app.get(), c.scale);
            app->resize(c.width, 800);
            drainEvents();
            const std::string where = tab.toStdString() + " at " + std::to_string(c.width) +
                                      " px, text scale " + std::to_string(c.scale);
            QWidget *bottom = visible("app-bottom-navigation");
            ASSERT_TRUE(bottom) << where;
            auto *button = bottom->findChild<QToolButton *>("app-tab-" + tab);
            auto *label = button->findChild<shell::ClampedLabel *>();
            EXPECT_EQ(button->toolTip(), label->fullText()) << where;
            EXPECT_EQ(button->accessibleName(), label->fullText()) << where;
            if (c.labelled) {
                EXPECT_TRUE(label->isVisibleTo(button)) << where << ": room for the label";
            }
            if (!label->isVisibleTo(button))
                continue;
            EXPECT_EQ(label->text(), label->fullText()) << where;
            EXPECT_EQ(label->shownLines(), 1) << where;
            const QRect text = label->contentsRect();
            EXPECT_GE(text.width(), label->fontMetrics().horizontalAdvance(label->fullText()))
                << where;
            const QRect inButton(label->mapTo(button, text.topLeft()), text.size());
            EXPECT_TRUE(button->rect().contains(inButton)) << where;
        }
        shell::setTextScale(app.get(), 1.0);
    }
}

struct LargeTextCase
{
    const char *name;
    qreal scale;
    int bottomHeight;
    int topHeight;
    int bottomWidth;
    int labelLines;
};

TEST_F(ScreensTest, LargeTextMakesTheTabBarsTallerTheBottomBarWiderAndLabelsLonger)
{
    // Large text: 13-point text scaled above 18, so 1.38 is not large and 1.39 is.
    const LargeTextCase cases[] = {
        {"the desktop's default", 1.0, 57, 48, 370, 2},
        {"just below large", 1.38, 57, 48, 370, 2},
        {"just large", 1.39, 76, 76, 520, 4},
        {"one and a half", 1.5, 76, 76, 520, 4},
    };
    mount({1000, 800});
    QTest::mouseClick(visible<QToolButton>("app-tab-words"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->current().tab == "words"; }));
    for (const LargeTextCase &c : cases) {
        shell::setTextScale(app.get(), c.scale);
        app->resize(1000, 800);
        drainEvents();
        QWidget *bottom = visible("app-bottom-navigation");
        ASSERT_TRUE(bottom) << c.name;
        EXPECT_EQ(bottom->height(), c.bottomHeight) << c.name;
        EXPECT_EQ(bottom->width(), c.bottomWidth) << c.name;
        // A label may take as many lines as the bar has room for (the one-word labels of the
        // tab table show whole on one line or not at all: see the narrow widths' test).
        auto *label = bottom->findChild<shell::ClampedLabel *>("app-tab-label-words");
        ASSERT_TRUE(label) << c.name;
        EXPECT_EQ(label->lines(), c.labelLines) << c.name;
        EXPECT_LE(label->lines() * label->fontMetrics().lineSpacing(), bottom->height())
            << c.name << ": the lines fit in the bar";
    }
    app->resize(1300, 800);
    drainEvents();
    for (const LargeTextCase &c : cases) {
        shell::setTextScale(app.get(), c.scale);
        drainEvents();
        QWidget *top = visible("app-top-navigation");
        ASSERT_TRUE(top) << c.name;
        EXPECT_EQ(top->height(), c.topHeight) << c.name;
        EXPECT_EQ(top->width(), 414) << c.name;
    }
}

TEST_F(ScreensTest, TabsMoveOnTheStackAndSettingsReturnsToTheTabItCameFrom)
{
    mount({1300, 800});
    QTest::mouseClick(visible<QToolButton>("app-tab-notes"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->current().tab == "notes"; }));
    drainEvents();
    EXPECT_TRUE(visible("notes-view"));
    EXPECT_TRUE(visible<QToolButton>("app-tab-notes")->isChecked());
    const int notesAt = controller->locationIndex;

    // Pressing the selected tab again changes nothing.
    QTest::mouseClick(visible<QToolButton>("app-tab-notes"), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(controller->locationIndex, notesAt);

    QTest::mouseClick(visible<QToolButton>("app-settings-button"), Qt::LeftButton);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return controller->current().tab == "app-settings"; }));
    drainEvents();
    EXPECT_TRUE(visible("app-settings-view"));
    EXPECT_FALSE(visible("app-top-navigation"));
    EXPECT_FALSE(visible("app-bottom-navigation"));
    auto *back = visible<QToolButton>("app-settings-back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toolTip(), "Back to app");
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->current().tab == "notes"; }));
}

TEST_F(ScreensTest, TheSettingsPageKeepsItsScrollPositionAcrossTabChanges)
{
    mount({1300, 600});
    auto settingsScroll = [&]() -> QScrollBar * {
        auto *area = visible<QScrollArea>("app-settings");
        return area ? area->verticalScrollBar() : nullptr;
    };
    QTest::mouseClick(visible<QToolButton>("app-settings-button"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return settingsScroll() && settingsScroll()->maximum() > 0; }));
    const int scrolled = settingsScroll()->maximum() / 2 + 1;
    settingsScroll()->setValue(scrolled);
    // Back to the library and to the settings again, twice: the page is made anew each time.
    for (int visit = 0; visit < 2; ++visit) {
        QTest::mouseClick(visible<QToolButton>("app-settings-back"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !visible("app-settings-view"); }));
        QTest::mouseClick(visible<QToolButton>("app-settings-button"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return settingsScroll(); }));
        ASSERT_TRUE(waitUntil([&] { return settingsScroll()->value() == scrolled; }));
    }
}

TEST_F(ScreensTest, BusyBarAndErrorBannerWithRetry)
{
    mount({1300, 800});
    EXPECT_FALSE(visible("app-busy-bar"));
    controller->loading = true;
    emit controller->changed();
    drainEvents();
    ASSERT_TRUE(visible<QProgressBar>("app-busy-bar"));
    EXPECT_EQ(visible("app-busy-bar")->height(), 2);
    controller->loading = false;

    // Empty app settings: Retry runs the start-up again.
    controller->lastError = "storage: The library could not be read.";
    emit controller->changed();
    drainEvents();
    ASSERT_TRUE(visible<QLabel>("halvo-error"));
    EXPECT_EQ(visible<QLabel>("halvo-error")->text(), "storage: The library could not be read.");
    const int settingsBefore = transport->count("app.settings.get");
    QTest::mouseClick(visible<QPushButton>("halvo-error-retry"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return transport->count("app.settings.get") == settingsBefore + 1; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !controller->initializing; }));

    // Loaded settings: Retry reloads the tab.
    controller->appSettings = QJsonObject{{"theme", "light"}};
    controller->lastError = "library: Try again.";
    emit controller->changed();
    drainEvents();
    const int settingsNow = transport->count("app.settings.get");
    const int libraryBefore = transport->count("app.library");
    QTest::mouseClick(visible<QPushButton>("halvo-error-retry"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return transport->count("app.library") == libraryBefore + 1; }));
    EXPECT_EQ(transport->count("app.settings.get"), settingsNow);
}

TEST_F(ScreensTest, HomeShellScreenshotsInLightAndDarkThemes)
{
    mount({1300, 800});
    const QString folder = QStringLiteral(TESSIK_BINARY_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString theme : {"light", "dark"}) {
        controller->appSettings = QJsonObject{{"theme", theme}};
        emit controller->changed();
        drainEvents();
        const QImage shot = app->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        const QColor expected = app->theme().pageBackground;
        EXPECT_EQ(shot.pixelColor(10, shot.height() / 2), expected) << theme.toStdString();
        EXPECT_TRUE(shot.save(folder + "/home-shell-" + theme + ".png")) << theme.toStdString();
    }
}

// The account root replaces a workspace's view inside a window that stays: the view's hold on
// the window's closing goes with it, and the window closes without asking the old workspace.
TEST_F(ScreensTest, AWindowWhoseViewWasReplacedClosesWithoutTheOldView)
{
    QWidget window;
    auto *view = new shell::HalvoApp(*controller, &window);
    window.show();
    drainEvents();
    openReading("b1", {{"book", QJsonObject{{"format", "epub"}}}});
    delete view;
    const int flushes = transport->count("storage.flush");
    EXPECT_TRUE(window.close());
    EXPECT_EQ(transport->count("storage.flush"), flushes);
}

// Closing the window with a book open first waits for the reader page to write what it holds.
TEST_F(ScreensTest, ClosingTheWindowWithABookOpenWaitsForTheReadingToBeWritten)
{
    mount();
    EXPECT_TRUE(app->close()) << "without a book the window closes at once";
    EXPECT_EQ(transport->count("storage.flush"), 0);

    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the page answers" : "the page never answers");
        mount();
        openReading("b1", {{"book", QJsonObject{{"format", "epub"}}}});
        transport->hold("storage.flush");
        const int flushes = transport->count("storage.flush");
        EXPECT_FALSE(app->close());
        EXPECT_TRUE(app->isVisible());
        EXPECT_EQ(transport->count("storage.flush"), flushes + 1);
        EXPECT_FALSE(app->close()) << "a second close while writing asks nothing more";
        EXPECT_EQ(transport->count("storage.flush"), flushes + 1);
        if (answered)
            transport->replyTo("storage.flush", QJsonObject{});
        EXPECT_TRUE(waitUntil([&] { return !app->isVisible(); },
                              shell::WindowCloseFlush::kLongestWaitMs + 2000));
    }
}
