#include "reader/reader_footer.h"
#include "reader/reader_page_colors.h"
#include "reader/reader_page_frame.h"
#include "screens_fixture.h"
#include "shell/app_shell.h"
#include "shell/reader_workspace.h"
#include "ui/text_scale.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTest>

using app::ReaderDisplayState;
using reader::ReaderWorkspace;
using testsupport::drainEvents;
using testsupport::ScreensTest;

namespace {

// What the host adapters were asked, in order.
struct HostLog
{
    QList<QPair<ReaderDisplayState, bool>> display;
    QList<QPair<bool, bool>> awake;
    int disposed = 0;
};

class RecordingDisplay final : public app::ReaderDisplay
{
public:
    explicit RecordingDisplay(std::shared_ptr<HostLog> log)
        : log_(std::move(log))
    {}
    QCoro::Task<> update(ReaderDisplayState state, bool force) override
    {
        log_->display.append({state, force});
        co_return;
    }

private:
    std::shared_ptr<HostLog> log_;
};

class RecordingAwake final : public app::ReaderScreenAwake
{
public:
    explicit RecordingAwake(std::shared_ptr<HostLog> log)
        : log_(std::move(log))
    {}
    QCoro::Task<> update(bool enabled, bool force) override
    {
        log_->awake.append({enabled, force});
        co_return;
    }
    void dispose() override { ++log_->disposed; }

private:
    std::shared_ptr<HostLog> log_;
};

reader::ReaderHostAdapters recording(const std::shared_ptr<HostLog> &log)
{
    return {[log] { return std::make_unique<RecordingDisplay>(log); },
            [log] { return std::make_unique<RecordingAwake>(log); }};
}

QJsonObject readingState(const QString &theme, bool controlsVisible, const QString &format = "epub")
{
    return {{"book", QJsonObject{{"format", format}}},
            {"controlsVisible", controlsVisible},
            {"preferences", QJsonObject{{"theme", theme}}}};
}

class WorkspaceTest : public ScreensTest
{
protected:
    void mountWorkspace(QSize size = {1300, 800})
    {
        pageView = new QWidget;
        pageView->setObjectName("page-view");
        transport->pageView = [this] { return pageView.data(); };
        mount(size, recording(log));
        workspace = app->workspace();
    }

    std::shared_ptr<HostLog> log = std::make_shared<HostLog>();
    QPointer<QWidget> pageView;
    ReaderWorkspace *workspace = nullptr;
};

} // namespace

TEST(ReaderWorkspaceRules, ChromeHeightPageColoursAndPageFrame)
{
    EXPECT_EQ(ReaderWorkspace::chromeHeightFor(1024, 1.0), 72);
    EXPECT_EQ(ReaderWorkspace::chromeHeightFor(1023, 1.0), 120);
    EXPECT_EQ(ReaderWorkspace::chromeHeightFor(1200, 18.2 / 14), 120);

    EXPECT_EQ(reader::readerPageColors("sepia").background, QColor::fromRgba(0xFFF2E8CE));
    EXPECT_EQ(reader::readerPageColors("grey").muted, QColor::fromRgba(0xFFABABAB));
    EXPECT_EQ(reader::readerPageColors("black").background, QColor::fromRgba(0xFF000000));
    EXPECT_EQ(reader::readerPageColors("unknown").background, QColor::fromRgba(0xFFFFFFFF));

    struct Case
    {
        const char *what;
        reader::ReaderPageFrame::Input next;
        bool kept;
    };
    const reader::ReaderPageFrame::Input narrow{true, "b1", {700, 900}, {}, false};
    const reader::ReaderPageFrame::Input wide{true, "b1", {800, 600}, {}, false};
    // Each case changes the height too: a kept rectangle still has the first height.
    const Case cases[] = {
        {"narrow window, height shrinks", {true, "b1", {700, 800}, {}, false}, true},
        {"narrow window, width changes", {true, "b1", {720, 800}, {}, false}, false},
        {"narrow window, another book", {true, "b2", {700, 800}, {}, false}, false},
        {"narrow window, book closed", {false, "b1", {700, 800}, {}, false}, false},
        {"narrow window turned landscape", {true, "b1", {700, 500}, {}, false}, false},
    };
    for (const Case &c : cases) {
        reader::ReaderPageFrame frame;
        frame.place(narrow);
        EXPECT_EQ(frame.place(c.next).height() == 900, c.kept) << c.what;
    }
    reader::ReaderPageFrame frame;
    frame.place(wide);
    EXPECT_EQ(frame.place({true, "b1", {800, 500}, {}, false}), QRect(0, 0, 800, 500))
        << "a window 800 wide moves the page when its height changes";
    EXPECT_EQ(frame.place({true, "b1", {800, 400}, {}, true}), QRect(0, 0, 800, 500))
        << "unless the app runs natively on a phone";
    EXPECT_EQ(frame.place({true, "b1", {800, 900}, {10, 20, 30, 40}, false}),
              QRect(10, 20, 760, 840));
}

TEST_F(WorkspaceTest, PageViewIsTheBottomLayerUnderTheHomeShell)
{
    mountWorkspace();
    ASSERT_TRUE(pageView);
    EXPECT_EQ(pageView->parentWidget(), workspace);
    EXPECT_EQ(workspace->children().indexOf(pageView), 0) << "drawn first, below every layer";
    EXPECT_EQ(pageView->geometry(), QRect(0, 0, 1300, 800));
    EXPECT_TRUE(pageView->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(workspace->appShell()->isVisible());
    EXPECT_EQ(controller->chromeHeight, 72);
    // The pages leave the footer's full height free, also while it is collapsed.
    EXPECT_EQ(controller->footerHeight, reader::ReaderFooter::kBlockHeight);

    openReading("b1", readingState("sepia", true));
    EXPECT_TRUE(workspace->bookOpen());
    EXPECT_FALSE(workspace->appShell()->isVisible());
    EXPECT_FALSE(pageView->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(pageView->parentWidget(), workspace) << "the page view is kept";

    // The error banner of an open book.
    controller->lastError = "navigation.page: The page could not be turned.";
    emit controller->changed();
    drainEvents();
    auto *banner = visible<QLabel>("halvo-error");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text(), "navigation.page: The page could not be turned.");
    EXPECT_EQ(banner->x(), 12);
    EXPECT_EQ(banner->geometry().bottom() + 1, 800 - 60);

    app->resize(900, 800);
    drainEvents();
    EXPECT_EQ(controller->chromeHeight, 120);
}

TEST_F(WorkspaceTest, TheHeaderHeightFollowsTheTextScaleAsItChanges)
{
    // Wide windows have the one-row header of 72 while 14-point text scales to at most 18.
    struct Case
    {
        const char *name;
        qreal scale;
        qreal height;
    };
    const Case cases[] = {{"the default", 1.0, 72},
                          {"14 scaled to 17.92", 1.28, 72},
                          {"14 scaled to 18.2", 1.3, 120},
                          {"back to the default", 1.0, 72}};
    mountWorkspace();
    for (const Case &c : cases) {
        shell::setTextScale(app.get(), c.scale);
        drainEvents();
        EXPECT_EQ(controller->chromeHeight, c.height) << c.name;
    }
}

TEST_F(WorkspaceTest, DisplayStateAndKeepAwakeFollowTheOpenBook)
{
    mountWorkspace();
    ASSERT_FALSE(log->display.isEmpty());
    EXPECT_FALSE(log->display.last().first.active);
    ASSERT_FALSE(log->awake.isEmpty());
    EXPECT_FALSE(log->awake.last().first);

    openReading("b1", readingState("sepia", false));
    ASSERT_TRUE(workspace->lastDisplayState());
    const ReaderDisplayState hidden = *workspace->lastDisplayState();
    EXPECT_TRUE(hidden.active);
    EXPECT_TRUE(hidden.immersive);
    EXPECT_EQ(hidden.background, QColor::fromRgba(0xFFF2E8CE));
    EXPECT_FALSE(hidden.dark);
    EXPECT_EQ(log->display.last(), qMakePair(hidden, false));
    EXPECT_EQ(log->awake.last(), qMakePair(true, false));

    // Leaving the foreground turns keep-awake off at once; coming back re-sends both, forced.
    workspace->lifecycleChanged(false);
    EXPECT_EQ(log->awake.last(), qMakePair(false, true));
    workspace->lifecycleChanged(true);
    EXPECT_EQ(log->awake.last(), qMakePair(true, true));
    EXPECT_EQ(log->display.last(), qMakePair(hidden, true));

    app.reset();
    EXPECT_EQ(log->disposed, 1);
}

TEST_F(WorkspaceTest, ShortcutsActOnlyWithAnOpenBookAndNoOverlay)
{
    mountWorkspace();
    EXPECT_FALSE(workspace->handleKey(Qt::Key_F, Qt::ControlModifier)) << "no book open";

    openReading("b1", readingState("white", true));
    transport->respond("navigation.page", QJsonValue());
    QTest::keyClick(workspace, Qt::Key_PageDown);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("navigation.page") == 1; }));
    EXPECT_EQ(testsupport::commandOf(*transport->last("navigation.page"))["direction"], "next");
    QTest::keyClick(workspace, Qt::Key_PageUp);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("navigation.page") == 2; }));
    EXPECT_EQ(testsupport::commandOf(*transport->last("navigation.page"))["direction"], "previous");

    EXPECT_FALSE(workspace->handleKey(Qt::Key_F, Qt::NoModifier));
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        QTest::keyClick(workspace, Qt::Key_F, modifier);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return controller->current().overlays == QStringList({"search"}); }));
        // With an overlay open the shortcuts do nothing.
        EXPECT_FALSE(workspace->handleKey(Qt::Key_PageDown, Qt::NoModifier));
        run(controller->back());
        drainEvents();
    }
}

TEST_F(WorkspaceTest, AnOpenBooksPageHasTheKeyboardWhenNoPanelLiesOverIt)
{
    mountWorkspace();
    pageView->setFocusPolicy(Qt::StrongFocus);
    QWidget *window = workspace->window();
    auto pageHasKeyboard = [&] { return window->focusWidget() == pageView; };
    openReading("e1", readingState("white", true));
    EXPECT_TRUE(pageHasKeyboard()) << "the reading keys work without a click into the page";

    // Keys the page does not read reach the shortcuts.
    transport->respond("navigation.page", QJsonValue());
    QTest::keyClick(pageView, Qt::Key_PageDown);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->count("navigation.page") == 1; }));

    // A panel takes the keyboard from the page (no page turns behind it, focused or not); the
    // page has it back as the last panel closes.
    for (const QStringList &panels :
         {QStringList{"toc"}, QStringList{"search"}, QStringList{"settings", "font"}}) {
        SCOPED_TRACE(panels.join(",").toStdString());
        for (const QString &panel : panels) {
            run(controller->overlay(panel));
            drainEvents();
            EXPECT_FALSE(pageHasKeyboard());
        }
        for (qsizetype i = 0; i < panels.size(); ++i) {
            EXPECT_FALSE(pageHasKeyboard());
            run(controller->back());
            drainEvents();
        }
        EXPECT_TRUE(pageHasKeyboard());
    }

    // Without a book the page keeps no keys.
    run(controller->leaveBook());
    drainEvents();
    EXPECT_FALSE(pageHasKeyboard());

    // A PDF reads every key itself: the shortcuts leave them to it.
    openReading("p1", readingState("white", true, "pdf"));
    ASSERT_TRUE(controller->isPdf());
    EXPECT_FALSE(workspace->handleKey(Qt::Key_F, Qt::ControlModifier));
    EXPECT_FALSE(workspace->handleKey(Qt::Key_PageDown, Qt::NoModifier));
    EXPECT_TRUE(pageHasKeyboard());
}
