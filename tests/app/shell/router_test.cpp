#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using testsupport::drainEvents;
using testsupport::ScreensTest;

namespace {

struct PageListCase
{
    QStringList overlays;
    QStringList keys;
};

const PageListCase kPageLists[] = {
    {{}, {"workspace"}},
    {{"toc", "toc-bookmarks"}, {"workspace", "overlay-0-toc"}},
    {{"toc-bookmarks"}, {"workspace", "overlay-0-toc-bookmarks"}},
    {{"toc", "toc-bookmarks", "toc-actions"},
     {"workspace", "overlay-0-toc", "overlay-2-toc-actions"}},
    {{"toc-bookmarks", "toc"}, {"workspace", "overlay-0-toc-bookmarks", "overlay-1-toc"}},
    {{"settings", "font", "font-import"},
     {"workspace", "overlay-0-settings", "overlay-1-font", "overlay-2-font-import"}},
};

} // namespace

TEST_F(ScreensTest, RouterBuildsOnePagePerVisibleOverlay)
{
    mount();
    for (const PageListCase &c : kPageLists) {
        SCOPED_TRACE(c.overlays.join(",").toStdString());
        EXPECT_EQ(shell::HalvoRouter::pageKeys(c.overlays), c.keys);
        showOverlays(c.overlays);
        EXPECT_EQ(app->router()->keys(), c.keys);
        // The pages are stacked in order, the top overlay highest.
        const QObjectList children = app->router()->children();
        qsizetype lastAt = -1;
        for (const QString &key : c.keys) {
            const qsizetype at = children.indexOf(page(key));
            EXPECT_GT(at, lastAt) << key.toStdString();
            lastAt = at;
        }
    }
}

TEST_F(ScreensTest, RemovingTheTopPageGoesBackAndOtherRemovalsDoNot)
{
    mount();
    showOverlays({"settings", "font"});
    const int index = controller->locationIndex;
    app->router()->removePage("overlay-0-settings");
    drainEvents();
    EXPECT_EQ(controller->locationIndex, index);

    showOverlays({"toc", "toc-bookmarks"});
    const int before = controller->locationIndex;
    // Index 0 is the last visible overlay: the contents page stands for both.
    app->router()->removePage("overlay-0-toc");
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == before - 1; }));
    EXPECT_EQ(controller->current().overlays, QStringList({"settings", "font"}));
}

TEST_F(ScreensTest, PagesThatStayKeepTheirWidgetAcrossNotifications)
{
    mount();
    showOverlays({"settings"});
    QPointer<QWidget> settings = page("overlay-0-settings");
    ASSERT_TRUE(settings);
    settings->setProperty("draft", "kept");
    QPointer<QWidget> workspace = page("workspace");

    showOverlays({"settings", "font"});
    emit controller->changed();
    drainEvents();
    QPointer<QWidget> font = page("overlay-1-font");
    ASSERT_TRUE(font);
    EXPECT_EQ(page("overlay-0-settings"), settings.data());
    EXPECT_EQ(settings->property("draft").toString(), "kept");

    run(controller->back());
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page("overlay-0-settings"), settings.data());
    EXPECT_EQ(page("workspace"), workspace.data());
    EXPECT_TRUE(font.isNull()) << "the page that went is destroyed";
}

TEST_F(ScreensTest, SystemBackRequestGoesToTheController)
{
    mount();
    showOverlays({"settings"});
    const int index = controller->locationIndex;
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
    QApplication::sendEvent(app.get(), &back);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == index - 1; }));

    // At the root nothing is handled and the host does its default.
    while (controller->locationIndex > 0)
        run(controller->back());
    auto handled = run(app->router()->systemBack());
    ASSERT_TRUE(handled->value);
    EXPECT_FALSE(*handled->value);
}

TEST_F(ScreensTest, MessageAndPackMessageAreEachShownOnceInOrder)
{
    mount();
    QSignalSpy shown(app.get(), &shell::HalvoApp::messageShown);
    // The bar as it is the moment a message is shown: it hides itself a few seconds later, which
    // a slow machine may reach while the events are drained.
    QStringList barWhenShown;
    QObject::connect(app.get(), &shell::HalvoApp::messageShown, app.get(), [&] {
        barWhenShown << app->messageBar()->text() +
                            (app->messageBar()->isVisible() ? " (shown)" : " (hidden)");
    });
    controller->message = "Backup saved.";
    controller->packMessage = "Vocabulary pack imported successfully.";
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(controller->message.has_value());
    EXPECT_TRUE(controller->packMessage.has_value()) << "waits for the next notification";
    EXPECT_EQ(barWhenShown, QStringList{"Backup saved. (shown)"});

    emit controller->changed();
    drainEvents();
    emit controller->changed();
    drainEvents();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).at(0).toString(), "Backup saved.");
    EXPECT_EQ(shown.at(1).at(0).toString(), "Vocabulary pack imported successfully.");
    EXPECT_EQ(barWhenShown.at(1), "Vocabulary pack imported successfully. (shown)");
    EXPECT_FALSE(controller->packMessage.has_value());
}

TEST_F(ScreensTest, ThemeFollowsTheAppSettingAndTheReaderTheme)
{
    mount();
    controller->appSettings = QJsonObject{{"theme", "dark"}};
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(app->theme(), shell::tessikTheme(shell::Brightness::Dark));
    EXPECT_TRUE(app->themeAnimationReady());
    // Reduced motion: even a change on the library side applies at once.
    EXPECT_EQ(app->lastThemeTransitionMs(), 0);

    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}},
                                  {"preferences", QJsonObject{{"theme", "sepia"}}}});
    EXPECT_EQ(app->theme(), shell::tessikReaderWindowTheme("sepia"));
    EXPECT_EQ(app->shellTheme(shell::Brightness::Light), app->shellTheme(shell::Brightness::Dark));
    EXPECT_EQ(app->window()->windowTitle(), "Tessik Reader");
}

TEST_F(ScreensTest, TheSystemThemeFollowsTheDesktopWhileTheAppRuns)
{
    const QPalette desktop = QApplication::palette();
    mount();
    controller->appSettings = QJsonObject{{"theme", "system"}};
    emit controller->changed();
    drainEvents();
    const shell::Brightness before = app->themeBrightness();
    const shell::Brightness after =
        before == shell::Brightness::Light ? shell::Brightness::Dark : shell::Brightness::Light;
    // The desktop switches its colour scheme; the controller says nothing meanwhile.
    QApplication::setPalette(shell::themePalette(shell::tessikTheme(after)));
    drainEvents();
    EXPECT_EQ(app->theme(), shell::tessikTheme(after));
    QApplication::setPalette(desktop);
    drainEvents();
    EXPECT_EQ(app->theme(), shell::tessikTheme(before));

    // An explicit app theme does not follow the desktop.
    controller->appSettings = QJsonObject{{"theme", "light"}};
    emit controller->changed();
    QApplication::setPalette(shell::themePalette(shell::tessikTheme(shell::Brightness::Dark)));
    drainEvents();
    EXPECT_EQ(app->theme(), shell::tessikTheme(shell::Brightness::Light));
    QApplication::setPalette(desktop);
    drainEvents();
}
