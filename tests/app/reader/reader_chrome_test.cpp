#include "core/account_session.h"
#include "reader/reader_chrome_transition.h"
#include "reader/reader_footer.h"
#include "reader/reader_page_colors.h"
#include "reader/reader_status.h"
#include "reader/reader_toolbar.h"
#include "screens_fixture.h"
#include "shell/reader_workspace.h"
#include "ui/theme_style.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

using reader::ReaderChromeTransition;
using reader::ReaderFooter;
using reader::ReaderStatus;
using reader::ReaderToolbar;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

// A reader state over `extra`: an EPUB of 10 pages on page 3, controls showing, white theme.
QJsonObject readingState(const QJsonObject &extra = {})
{
    QJsonObject state{{"book", QJsonObject{{"format", "epub"}, {"pageCount", 10}}},
                      {"page", 3},
                      {"controlsVisible", true},
                      {"preferences", QJsonObject{{"theme", "white"}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        state.insert(it.key(), it.value());
    return state;
}

QJsonObject preferences(const QString &theme, bool showReadingStatus)
{
    return {{"theme", theme}, {"showReadingStatus", showReadingStatus}};
}

class ChromeTest : public ScreensTest
{
protected:
    ChromeTest()
    {
        for (const char *type : {"audio.play", "audio.pause", "audio.rewind", "bookmark.toggle",
                                 "ai.page", "search.cancel"})
            transport->respond(type, QJsonValue());
    }

    void mountReader(QSize size, const QJsonObject &state, const QJsonObject &record = {})
    {
        mount(size);
        workspace = app->workspace();
        transport->respond("state.get", state);
        transport->respond("open", state);
        run(controller->openBook(testsupport::bookRecord("b1", record)));
        drainEvents();
        ASSERT_TRUE(workspace->toolbar()) << "the bars are made for an open book";
    }

    // Replaces the reader state as a reply or event would, and lets the screens follow.
    void setState(const QJsonObject &state)
    {
        controller->readerState = state;
        transport->respond("state.get", state);
        emit controller->changed();
        drainEvents();
    }

    void click(const QString &key)
    {
        auto *button = visible<QToolButton>(key);
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    QRect inToolbar(const QString &key) const
    {
        QWidget *widget = visible(key);
        return widget ? QRect(widget->mapTo(workspace->toolbar(), QPoint()), widget->size())
                      : QRect();
    }

    void screenshot(const QString &name) const
    {
        const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(app->grab().save(path)) << path.toStdString();
    }

    reader::ReaderWorkspace *workspace = nullptr;
};

class IdleSession final : public app::AccountSession
{
public:
    bool busy() const override { return false; }
    QCoro::Task<> cancelPending() override { co_return; }
};

// The session outlives the controller that borrows it: a base made before the fixture's.
struct SessionHolder
{
    IdleSession session;
};

class AccountChromeTest : private SessionHolder, public testsupport::ControllerTest
{
protected:
    AccountChromeTest()
        : ControllerTest({QStringLiteral("acct-1"), &session})
    {
        transport->respond("ai.page", QJsonValue());
    }
};

} // namespace

TEST_F(ChromeTest, ToolbarTakesOneRowFrom1024WideAndTwoRowsBelow)
{
    mountReader({1300, 800}, readingState(), {{"title", "The Quiet Harbour"}, {"author", "Ada"}});
    struct Case
    {
        int width;
        bool wide;
        int height;
        int titleSize;
    };
    for (const Case &c : {Case{1024, true, 72, 17}, Case{1000, false, 120, 15}}) {
        SCOPED_TRACE(c.width);
        app->resize(c.width, 800);
        drainEvents();
        ReaderToolbar *bar = workspace->toolbar();
        EXPECT_EQ(bar->wide(), c.wide);
        EXPECT_EQ(controller->chromeHeight, c.height);
        EXPECT_EQ(workspace->toolbarTransition()->geometry(), QRect(0, 0, c.width, c.height));
        const QRect back = inToolbar("reader-back");
        const QRect contents = inToolbar("reader-contents");
        const QRect title = inToolbar("reader-title-block");
        EXPECT_EQ(back.size(), QSize(48, 48));
        if (c.wide) {
            EXPECT_EQ(contents.center().y(), back.center().y()) << "one row";
            EXPECT_EQ(contents.left(), back.right() + 1) << "Contents beside the back button";
            EXPECT_EQ(title.left(), contents.right() + 1 + 8);
            EXPECT_EQ(contents.height(), 48);
        } else {
            EXPECT_GT(contents.top(), back.bottom()) << "Contents opens the second row";
            EXPECT_EQ(contents.left(), back.left());
            EXPECT_EQ(contents.height(), 56);
            EXPECT_EQ(inToolbar("reader-search").width(), contents.width()) << "equal shares";
            EXPECT_EQ(title.left(), back.right() + 1 + 8);
        }
        auto *titleLabel = visible<QLabel>("reader-title");
        ASSERT_TRUE(titleLabel);
        EXPECT_EQ(titleLabel->text(), "The Quiet Harbour");
        EXPECT_EQ(titleLabel->font().pixelSize(), c.titleSize);
        EXPECT_EQ(visible<QLabel>("reader-author")->text(), "Ada");
    }
}

TEST_F(ChromeTest, ToolbarButtonsOpenTheirPanelsAndBackLeavesTheBook)
{
    mountReader({1300, 800}, readingState());
    const QList<QPair<QString, QString>> cases{{"reader-contents", "toc"},
                                               {"reader-search", "search"},
                                               {"reader-highlights", "highlights"},
                                               {"reader-appearance", "settings"},
                                               {"reader-tools", "reader-tools"}};
    for (const auto &[key, overlay] : cases) {
        click(key);
        ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{overlay}; }))
            << key.toStdString();
        EXPECT_EQ(visible(key)->toolTip().isEmpty(), false);
        run(controller->back());
        drainEvents();
    }
    EXPECT_EQ(visible("reader-contents")->toolTip(), "Contents");
    EXPECT_EQ(visible("reader-appearance")->property("iconName"), "CaseSensitive");
    EXPECT_EQ(visible("reader-back")->toolTip(), "Back to library");
    click("reader-back");
    ASSERT_TRUE(waitUntil([&] { return !controller->current().bookId.has_value(); }));
    EXPECT_FALSE(workspace->toolbarTransition()->isVisible()) << "no bars on the library side";
}

TEST_F(AccountChromeTest, AiChatShowsOnlyForAnAccountOnAPersonalBuild)
{
    openBook("b1", readingState());
    struct Case
    {
        const char *what;
        bool settingsPersonal;
        bool statePersonal;
        bool shown;
    };
    const Case cases[] = {
        {"account, not a personal build", false, false, false},
        {"personal build from the app settings", true, false, true},
        {"personal build reported by the reader", false, true, true},
    };
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    for (const Case &c : cases) {
        controller->appSettings = {{"personalBuild", c.settingsPersonal}};
        controller->readerState = readingState({{"personalBuild", c.statePersonal}});
        ReaderToolbar bar(*controller, theme);
        bar.resize(1300, 72);
        auto *ai = bar.findChild<QToolButton *>("reader-ai");
        EXPECT_EQ(ai->isVisibleTo(&bar), c.shown) << c.what;
        EXPECT_TRUE(ai->styleSheet().contains(shell::cssColor(theme.scheme.primary)))
            << "filled with the primary colour";
    }
    ReaderToolbar bar(*controller, theme);
    bar.show();
    QTest::mouseClick(bar.findChild<QToolButton *>("reader-ai"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.page") == 1; }));
    EXPECT_EQ(overlays(), QStringList{"ai"});
}

// The bars are made ahead, hidden, once the library is drawn, so that a book's first page does
// not wait for them; they show only with the book, and the ones made ahead are those shown.
TEST_F(ChromeTest, BarsMadeAheadStayHiddenUntilABookOpens)
{
    mount({1300, 800});
    workspace = app->workspace();
    ASSERT_TRUE(waitUntil([&] { return workspace->toolbar() != nullptr; }))
        << "the bars are made once the library is drawn";
    EXPECT_FALSE(workspace->toolbarTransition()->isVisible());
    EXPECT_FALSE(workspace->footer()->isVisible());
    for (const QString key : {"reader-toolbar", "reader-back", "reader-footer"})
        EXPECT_FALSE(visible(key)) << key.toStdString() << " shown on the library side";

    const ReaderToolbar *made = workspace->toolbar();
    transport->respond("state.get", readingState());
    transport->respond("open", readingState());
    run(controller->openBook(testsupport::bookRecord("b1")));
    drainEvents();
    EXPECT_EQ(workspace->toolbar(), made);
    EXPECT_TRUE(visible("reader-back"));
    EXPECT_TRUE(workspace->footer()->isVisible());
}

TEST_F(ChromeTest, AiChatIsHiddenWithoutAnAccount)
{
    controller->appSettings = {{"personalBuild", true}};
    mountReader({1300, 800}, readingState({{"personalBuild", true}}));
    EXPECT_FALSE(visible("reader-ai"));
    EXPECT_TRUE(visible("reader-highlights"));
}

TEST_F(ChromeTest, BookmarkButtonFollowsThePlaceAndWaitsForItsToggle)
{
    const QJsonArray marks{QJsonObject{{"blockId", "s0-o40"}}};
    mountReader({1300, 800}, readingState({{"bookmarks", marks},
                                           {"position", QJsonObject{{"lastBlockId", "s0-o40"}}}}));
    auto *bookmark = visible<QToolButton>("reader-bookmark");
    ASSERT_TRUE(bookmark);
    struct Case
    {
        const char *lastBlock;
        bool marked;
        const char *tooltip;
        const char *icon;
    };
    for (const Case &c : {Case{"s0-o40", true, "Remove bookmark", "BookmarkCheck"},
                          Case{"s0-o80", false, "Bookmark this location", "Bookmark"}}) {
        setState(readingState(
            {{"bookmarks", marks}, {"position", QJsonObject{{"lastBlockId", c.lastBlock}}}}));
        EXPECT_EQ(bookmark->toolTip(), c.tooltip);
        EXPECT_EQ(bookmark->property("iconName"), c.icon);
        EXPECT_EQ(bookmark->isChecked(), c.marked) << "the toggled state screen readers hear";
        EXPECT_EQ(bookmark->minimumSize(), QSize(48, 48));
    }

    transport->hold("bookmark.toggle");
    click("reader-bookmark");
    ASSERT_TRUE(controller->bookmarkBusy);
    EXPECT_FALSE(bookmark->isEnabled()) << "disabled while the toggle runs";
    QTest::mouseClick(bookmark, Qt::LeftButton);
    EXPECT_EQ(transport->count("bookmark.toggle"), 1);
    const QJsonObject marked =
        readingState({{"bookmarks", marks}, {"position", QJsonObject{{"lastBlockId", "s0-o40"}}}});
    transport->respond("state.get", marked);
    transport->replyTo("bookmark.toggle", QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return !controller->bookmarkBusy; }));
    drainEvents();
    EXPECT_TRUE(bookmark->isEnabled());
    EXPECT_TRUE(bookmark->isChecked());
    EXPECT_EQ(bookmark->toolTip(), "Remove bookmark");
}

TEST_F(ChromeTest, FooterShowsNarrationButtonsOnlyWhenNarrationIsAvailable)
{
    mountReader({1300, 800}, readingState());
    struct Case
    {
        const char *what;
        QJsonObject audio;
        QStringList shown;
        QString play;
        QString speed;
        QString sleep;
    };
    const QStringList all{"reader-audio-rewind", "reader-audio-play", "reader-audio-speed",
                          "reader-audio-settings", "reader-sleep-timer"};
    const Case cases[] = {
        {"no narration",
         QJsonObject{{"available", false}},
         {"reader-audio-settings", "reader-sleep-timer"},
         "",
         "",
         "Sleep timer, off"},
        {"paused at 1.5 times with a timer",
         QJsonObject{{"available", true},
                     {"rate", 1.5},
                     {"sleepTimer", QJsonObject{{"option", "15m"}}},
                     {"state", QJsonObject{{"status", "paused"}}}},
         all, "Play narration", "1.5×", "Sleep timer, 15m"},
        {"playing, no rate given",
         QJsonObject{{"available", true}, {"state", QJsonObject{{"status", "playing"}}}}, all,
         "Pause narration", "1×", "Sleep timer, off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setState(readingState({{"audio", c.audio}}));
        QStringList shown;
        for (const QString &key : all) {
            if (visible(key))
                shown.append(key);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(visible("reader-sleep-timer")->toolTip(), c.sleep);
        EXPECT_EQ(visible("reader-audio-settings")->toolTip(), "Audio settings");
        if (c.play.isEmpty())
            continue;
        EXPECT_EQ(visible("reader-audio-play")->toolTip(), c.play);
        EXPECT_EQ(visible<QToolButton>("reader-audio-speed")->text(), c.speed);
        EXPECT_EQ(visible("reader-audio-speed")->toolTip(),
                  "Playback speed, " + c.speed.chopped(1) + " times");
        EXPECT_EQ(visible("reader-audio-play")->width(), 100);
        EXPECT_EQ(visible("reader-audio-rewind")->toolTip(), "Rewind narration");
    }

    // Playing: the play button pauses; rewind goes back; the rest open their panels.
    click("reader-audio-play");
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.pause") == 1; }));
    EXPECT_EQ(transport->count("audio.play"), 0);
    click("reader-audio-rewind");
    ASSERT_TRUE(waitUntil([&] { return transport->count("audio.rewind") == 1; }));
    const QList<QPair<QString, QString>> panels{{"reader-audio-speed", "playback-speed"},
                                                {"reader-audio-settings", "audio"},
                                                {"reader-sleep-timer", "sleep-timer"}};
    for (const auto &[key, overlay] : panels) {
        click(key);
        ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{overlay}; }))
            << key.toStdString();
        run(controller->back());
        drainEvents();
    }
}

TEST_F(ChromeTest, ProgressIsClampedToTheBar)
{
    struct Case
    {
        QJsonValue progress;
        qreal fraction;
    };
    const Case cases[] = {{42, 0.42},          {150, 1.0},  {-20, 0.0},
                          {QJsonValue(), 0.0}, {"55", 0.0}, {100, 1.0}};
    for (const Case &c : cases) {
        QJsonObject state;
        if (!c.progress.isNull())
            state.insert("locationProgress", c.progress);
        EXPECT_DOUBLE_EQ(ReaderFooter::progressFraction(state), c.fraction)
            << c.progress.toVariant().toString().toStdString();
    }
    mountReader({1300, 800}, readingState({{"locationProgress", 150}}));
    auto *bar = visible<QProgressBar>("reader-progress");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->height(), 3);
    setState(readingState({{"locationProgress", -3}}));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ChromeTest, StatusLineShowsClockPageAndBattery)
{
    struct Case
    {
        const char *what;
        QJsonObject state;
        const char *page;
        const char *battery;
        const char *announced;
    };
    const Case cases[] = {
        {"everything reported",
         {{"page", 12},
          {"book", QJsonObject{{"pageCount", 300}}},
          {"batteryStatus", QJsonObject{{"percentage", 57}}}},
         "Page 12 of 300",
         "57%",
         "Battery 57%"},
        {"nothing reported", {}, "Page 1 of 1", "—", "Battery unavailable"},
        {"battery without a percentage",
         {{"page", 4}, {"batteryStatus", QJsonObject{}}},
         "Page 4 of 1",
         "—",
         "Battery unavailable"},
        // While the pages are counted the chapter's place stands in for a total still moving.
        {"pages still counted",
         {{"page", 40},
          {"book", QJsonObject{{"pageCount", 1595}}},
          {"pagesFinal", false},
          {"sectionPlace", QJsonObject{{"title", "Chapter 3"}, {"percent", 40}}}},
         "Chapter 3 · 40%",
         "—",
         "Battery unavailable"},
        {"pages counted",
         {{"page", 40},
          {"book", QJsonObject{{"pageCount", 1407}}},
          {"pagesFinal", true},
          {"sectionPlace", QJsonObject{{"title", "Chapter 3"}, {"percent", 40}}}},
         "Page 40 of 1407",
         "—",
         "Battery unavailable"},
        {"a chapter without a title",
         {{"pagesFinal", false}, {"sectionPlace", QJsonObject{{"percent", 7}}}},
         "7%",
         "—",
         "Battery unavailable"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReaderStatus::pageText(c.state), c.page) << c.what;
        EXPECT_EQ(ReaderStatus::batteryText(c.state), c.battery) << c.what;
        EXPECT_EQ(ReaderStatus::batteryAnnouncement(c.state), c.announced) << c.what;
    }

    mountReader({1300, 800}, readingState({{"currentTime", "09:41"},
                                           {"batteryStatus", QJsonObject{{"percentage", 80}}},
                                           {"preferences", preferences("sepia", true)}}));
    auto *status = visible<ReaderStatus>("reader-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->findChild<QLabel *>("reader-status-time")->text(), "09:41");
    EXPECT_EQ(status->findChild<QLabel *>("reader-status-page")->text(), "Page 3 of 10");
    EXPECT_EQ(status->findChild<QLabel *>("reader-status-battery-text")->text(), "80%");
    EXPECT_EQ(status->findChild<QWidget *>("reader-status-battery")->accessibleName(),
              "Battery 80%");
    EXPECT_FALSE(visible("reader-page-line")) << "the status line takes the page line's place";
    const shell::TessikTheme chrome =
        shell::tessikReaderChromeTheme(app->theme(), QStringLiteral("sepia"));
    EXPECT_EQ(status->textColor(), chrome.scheme.onSurfaceVariant);
}

TEST_F(ChromeTest, FooterCollapsesToTheStatusStripOrToNothing)
{
    mountReader({1300, 800}, readingState());
    struct Case
    {
        const char *what;
        bool controls;
        bool status;
        bool nativeServices;
        bool footerShown;
        int height;
        bool strip;
    };
    const Case cases[] = {
        {"controls showing", true, false, false, true, 110, false},
        {"controls showing, status on", true, true, false, true, 110, false},
        {"hidden, status on", false, true, false, true, 20, true},
        {"hidden, status off", false, false, false, false, 0, false},
        {"hidden, status off, native services", false, false, true, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        controller->appSettings = {{"nativeServices", c.nativeServices}};
        setState(readingState(
            {{"controlsVisible", c.controls}, {"preferences", preferences("grey", c.status)}}));
        ReaderFooter *footer = workspace->footer();
        EXPECT_EQ(footer->isVisible(), c.footerShown);
        EXPECT_EQ(workspace->toolbarTransition()->shown(), c.controls);
        if (!c.footerShown)
            continue;
        EXPECT_EQ(footer->height(), c.height) << "animations are off: at once";
        EXPECT_EQ(footer->geometry().bottom(), 799);
        EXPECT_EQ(footer->statusStripShown(), c.strip);
        const QColor page = reader::readerPageColors("grey").background;
        EXPECT_EQ(footer->background() == page, !c.controls);
        if (c.strip) {
            auto *status = visible<ReaderStatus>("reader-status");
            ASSERT_TRUE(status);
            EXPECT_EQ(status->textColor(), reader::readerPageColors("grey").muted);
        }
        if (c.controls && !c.status) {
            EXPECT_EQ(visible<QLabel>("reader-page-line")->text(), "Page 3 of 10");
        }
    }
    setState(readingState({{"book", QJsonObject{{"format", "pdf"}}}}));
    EXPECT_FALSE(workspace->toolbarTransition()->isVisible()) << "a PDF shows no bars";
    EXPECT_FALSE(workspace->footer()->isVisible());
}

TEST(ReaderChromeTransition, SlidesAndFadesUnlessAnimationsAreOff)
{
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "top" : "bottom");
        QWidget parent;
        parent.resize(400, 300);
        auto *child = new QWidget;
        ReaderChromeTransition moving(top, child, &parent, false);
        moving.setGeometry(0, 0, 400, 100);
        parent.show();
        EXPECT_EQ(moving.slideMs(), 180);
        EXPECT_EQ(moving.fadeMs(), 140);
        moving.setShown(false);
        EXPECT_LT(moving.slideProgress(), 1.0) << "still on its way";
        EXPECT_TRUE(child->isVisible());
        ASSERT_TRUE(waitUntil([&] { return moving.slideProgress() == 1.0; }));
        drainEvents();
        EXPECT_EQ(moving.opacity(), 0.0);
        EXPECT_EQ(child->y(), top ? -101 : 102) << "just past its edge";
        EXPECT_FALSE(child->isVisible()) << "out of focus and accessibility once hidden";
        EXPECT_TRUE(moving.testAttribute(Qt::WA_TransparentForMouseEvents));

        auto *still = new QWidget;
        ReaderChromeTransition instant(top, still, &parent, true);
        instant.setGeometry(0, 0, 400, 100);
        instant.show();
        EXPECT_EQ(instant.slideMs(), 0);
        instant.setShown(false);
        EXPECT_EQ(instant.slideProgress(), 1.0);
        EXPECT_EQ(instant.opacity(), 0.0);
        EXPECT_FALSE(still->isVisible());
        instant.setShown(true);
        EXPECT_EQ(still->geometry(), QRect(0, 0, 400, 100));
        EXPECT_TRUE(still->isVisible());
        EXPECT_FALSE(instant.testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST_F(ChromeTest, FooterHeightAnimatesWhenAnimationsAreOn)
{
    mountReader({1300, 800}, readingState());
    QWidget host;
    host.resize(800, 600);
    ReaderFooter footer(*controller, app->theme(), &host, false);
    footer.place(QRect(0, 0, 800, 600));
    EXPECT_EQ(footer.collapseMs(), 180);
    EXPECT_EQ(footer.height(), 110);
    controller->readerState = readingState({{"controlsVisible", false}});
    footer.refresh();
    EXPECT_GT(footer.heightFactor(), 0.0) << "shrinks over time";
    ASSERT_TRUE(waitUntil([&] { return footer.heightFactor() == 0.0; }));
    EXPECT_EQ(footer.height(), 0);
    EXPECT_EQ(footer.geometry().bottom(), 599);
}

TEST_F(ChromeTest, ScreenshotOfAnOpenBooksChrome)
{
    const QJsonArray marks{QJsonObject{{"blockId", "s4-o0"}}};
    transport->respond("bookmarks.list", marks);
    const QJsonObject state =
        readingState({{"locationProgress", 37},
                      {"page", 112},
                      {"book", QJsonObject{{"format", "epub"}, {"pageCount", 304}}},
                      {"currentTime", "21:07"},
                      {"batteryStatus", QJsonObject{{"percentage", 64}}},
                      {"bookmarks", marks},
                      {"position", QJsonObject{{"lastBlockId", "s4-o0"}}},
                      {"audio", QJsonObject{{"available", true}, {"rate", 1.25}}},
                      {"preferences", preferences("sepia", true)}});
    mountReader({1300, 800}, state,
                {{"title", "The Quiet Harbour: A Novel of the Northern Coast"},
                 {"author", "Ada Lindqvist"}});
    EXPECT_TRUE(visible<QToolButton>("reader-bookmark")->isChecked());
    screenshot("reader-chrome-wide.png");
    app->resize(900, 800);
    drainEvents();
    screenshot("reader-chrome-narrow.png");
    setState(readingState({{"controlsVisible", false},
                           {"currentTime", "21:08"},
                           {"preferences", preferences("sepia", true)}}));
    screenshot("reader-chrome-hidden.png");
    EXPECT_TRUE(visible<ReaderStatus>("reader-status"));
}
