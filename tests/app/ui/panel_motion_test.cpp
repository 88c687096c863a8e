#include "event_loop.h"
#include "ui/panel_motion.h"
#include "ui/reader_drawer_handle.h"
#include "ui/reader_side_dismiss.h"
#include "ui/side_dismiss.h"

#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace shell;

TEST(PanelMotion, TransitionsByName)
{
    for (const char *sheet : {"toc", "search", "highlights", "vocabulary", "annotate"}) {
        EXPECT_EQ(PanelMotion::transitionMs(sheet, false), 200) << sheet;
        EXPECT_EQ(PanelMotion::transitionMs(sheet, true), 0) << sheet;
    }
    for (const char *dialog : {"toc-actions", "toc-bookmarks", "ai", "font", "settings"}) {
        EXPECT_EQ(PanelMotion::transitionMs(dialog, false), 100) << dialog;
        EXPECT_EQ(PanelMotion::transitionMs(dialog, true), 0) << dialog;
    }
    EXPECT_EQ(PanelMotion::sheetOffset("toc"), QPointF(-40, 0));
    EXPECT_EQ(PanelMotion::sheetOffset("annotate"), QPointF(0, 40));
    EXPECT_EQ(PanelMotion::sheetOffset("search"), QPointF(40, 0));
    for (const char *name : {"toc-actions", "bookmark-actions", "flashcard-sources", "ai",
                             "book-info", "book-edit", "preference-theme"})
        EXPECT_TRUE(PanelMotion::positionsItself(name)) << name;
    for (const char *name : {"toc", "search", "font", "preferences"})
        EXPECT_FALSE(PanelMotion::positionsItself(name)) << name;
    EXPECT_TRUE(PanelMotion::opaque("book-info"));
    EXPECT_TRUE(PanelMotion::opaque("book-edit"));
    EXPECT_FALSE(PanelMotion::opaque("toc"));
}

TEST(PanelMotion, ProgressScaleAndOpacity)
{
    // Without animations a closing panel is gone at once.
    EXPECT_EQ(PanelMotion::progress(0.7, true, true), 0.0);
    EXPECT_EQ(PanelMotion::progress(0.2, false, true), 1.0);
    EXPECT_EQ(PanelMotion::opacity(0.0, true), 0.0);
    EXPECT_EQ(PanelMotion::opacity(0.3, false), 1.0);
    EXPECT_NEAR(PanelMotion::progress(0.5, false, false), 0.5, 1e-3);
    EXPECT_LT(PanelMotion::progress(0.1, false, false), 0.1);
    EXPECT_EQ(PanelMotion::progress(1.0, false, false), 1.0);
    EXPECT_EQ(PanelMotion::dialogScale(0), 0.95);
    EXPECT_EQ(PanelMotion::dialogScale(1), 1.0);
}

TEST(PanelMotion, ReducedMotionFromEnvironmentOrSetting)
{
    qputenv("TESSIK_REDUCE_MOTION", "1");
    EXPECT_TRUE(animationsDisabled());
    qputenv("TESSIK_REDUCE_MOTION", "0");
    QSettings().remove("reduceMotion");
    EXPECT_FALSE(animationsDisabled());
    QSettings().setValue("reduceMotion", true);
    EXPECT_TRUE(animationsDisabled());
    QSettings().remove("reduceMotion");
    qputenv("TESSIK_REDUCE_MOTION", "1");
}

TEST(SideDismiss, ReleaseRules)
{
    struct Case
    {
        const char *what;
        bool dockedLeft;
        qreal drag;
        qreal velocity;
        bool closes;
    };
    const Case cases[] = {
        {"right panel, 104 slowly", false, 104, 0, false},
        {"right panel, 105 (a quarter)", false, 105, 0, true},
        {"right panel, 10 flung right", false, 10, 800, true},
        {"right panel, 10 flung left", false, 10, -800, false},
        {"right panel, 10 at exactly 700", false, 10, 700, false},
        {"left panel, 105 to the left", true, -105, 0, true},
        {"left panel, flung left", true, -10, -800, true},
        {"left panel, dragged right", true, 200, 800, false},
        {"a tap", false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SideDismiss dismiss(c.dockedLeft, 420);
        dismiss.dragStart();
        EXPECT_TRUE(dismiss.dragging());
        dismiss.dragUpdate(c.drag);
        EXPECT_EQ(dismiss.translation(), ((c.drag > 0) == !c.dockedLeft) ? c.drag : 0);
        EXPECT_EQ(dismiss.dragEnd(c.velocity), c.closes);
        EXPECT_EQ(dismiss.closing(), c.closes);
        if (!c.closes) {
            EXPECT_EQ(dismiss.offset(), 0);
            EXPECT_FALSE(dismiss.dragging());
        }
    }
}

TEST(SideDismiss, ClampsAndClosesOnce)
{
    SideDismiss dismiss(false, 420);
    dismiss.dragStart();
    dismiss.dragUpdate(1000);
    EXPECT_EQ(dismiss.offset(), 420);
    dismiss.dragUpdate(-2000);
    EXPECT_EQ(dismiss.offset(), 0);
    dismiss.dragUpdate(300);
    EXPECT_TRUE(dismiss.dragEnd(0));
    // Once closing, further drags and releases are ignored.
    dismiss.dragStart();
    dismiss.dragUpdate(-300);
    EXPECT_EQ(dismiss.offset(), 300);
    EXPECT_FALSE(dismiss.dragEnd(5000));
    dismiss.dragCancel();
    EXPECT_EQ(dismiss.offset(), 300);

    SideDismiss cancelled(true, 420);
    cancelled.dragStart();
    cancelled.dragUpdate(-50);
    cancelled.dragCancel();
    EXPECT_EQ(cancelled.offset(), 0);
    EXPECT_FALSE(cancelled.dragging());
}

namespace {

// A right- or left-docked panel 420 wide in a window, with a button inside it.
struct DockedPanel
{
    explicit DockedPanel(bool dockedLeft)
    {
        window.resize(800, 600);
        auto *content = new QWidget;
        button = new QPushButton("Inside", content);
        button->setGeometry(20, 20, 200, 40);
        dismiss = new ReaderSideDismiss(
            dockedLeft, 420, [this] { ++closes; }, content, &window,
            /*reducedMotion=*/false);
        dismiss->setGeometry(dockedLeft ? 0 : 380, 0, 420, 600);
        window.show();
        testsupport::drainEvents();
    }
    // A drag from (100, 300) by dx, in `steps` moves `stepMs` apart.
    void drag(QWidget *on, int dx, int steps, int stepMs)
    {
        QPoint at(100, 300);
        if (on != dismiss)
            at = QPoint(40, 30);
        QTest::mousePress(on, Qt::LeftButton, {}, at);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(on, at + QPoint(dx * i / steps, 0), stepMs);
        QTest::mouseRelease(on, Qt::LeftButton, {}, at + QPoint(dx, 0), 1);
    }
    QWidget window;
    QPushButton *button = nullptr;
    ReaderSideDismiss *dismiss = nullptr;
    int closes = 0;
};

} // namespace

TEST(ReaderSideDismiss, SlowDragsSpringBackAndQuarterDragsClose)
{
    DockedPanel slow(false);
    slow.drag(slow.dismiss, 100, 10, 50);
    EXPECT_EQ(slow.closes, 0);
    EXPECT_EQ(slow.dismiss->state().offset(), 0);
    // The spring-back animates over 200 ms.
    EXPECT_GT(slow.dismiss->shownTranslation(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return slow.dismiss->shownTranslation() == 0; }));

    DockedPanel far(false);
    far.drag(far.dismiss, 110, 11, 50);
    EXPECT_EQ(far.closes, 1);
    EXPECT_TRUE(far.dismiss->state().closing());
    EXPECT_EQ(far.dismiss->shownTranslation(), 110);
}

TEST(ReaderSideDismiss, FlingsCloseOnlyTowardsTheEdge)
{
    DockedPanel right(false);
    right.drag(right.dismiss, 30, 3, 10);
    EXPECT_EQ(right.closes, 1);

    DockedPanel wrongWay(false);
    wrongWay.drag(wrongWay.dismiss, -30, 3, 10);
    EXPECT_EQ(wrongWay.closes, 0);
    EXPECT_EQ(wrongWay.dismiss->state().offset(), 0);

    DockedPanel left(true);
    left.drag(left.dismiss, -30, 3, 10);
    EXPECT_EQ(left.closes, 1);
    EXPECT_LT(left.dismiss->shownTranslation(), 0);
}

TEST(ReaderSideDismiss, DragsStartingOnAButtonInsideCount)
{
    DockedPanel panel(false);
    panel.drag(panel.button, 200, 10, 50);
    EXPECT_EQ(panel.closes, 1);
}

TEST(ReaderDrawerHandle, KeyLabelAndPassThrough)
{
    int closes = 0;
    const TessikTheme theme = tessikTheme(Brightness::Light);
    ReaderDrawerHandle left(
        true, [&] { ++closes; }, theme);
    ReaderDrawerHandle right(
        false, [&] { ++closes; }, theme);
    EXPECT_EQ(left.objectName(), "reader-drawer-handle-left");
    EXPECT_EQ(left.accessibleName(), "Drag left to close window");
    EXPECT_EQ(right.objectName(), "reader-drawer-handle-right");
    EXPECT_EQ(right.accessibleName(), "Drag right to close window");
    EXPECT_EQ(left.size(), QSize(12, 44));
    EXPECT_TRUE(left.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The accessible press action clicks it.
    left.click();
    EXPECT_EQ(closes, 1);
}
