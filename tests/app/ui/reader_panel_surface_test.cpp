#include "event_loop.h"
#include "ui/overlay_presentation.h"
#include "ui/panel_shadow.h"
#include "ui/reader_drawer_handle.h"
#include "ui/reader_panel_motion.h"
#include "ui/reader_panel_surface.h"
#include "ui/reader_side_dismiss.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTest>

#include <gtest/gtest.h>

using namespace shell;

namespace {

// The overlay page under a surface: counts the presses that reach it (a backdrop tap).
class Backdrop : public QWidget
{
public:
    int taps = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++taps; }
};

QLabel *body(int height)
{
    auto *label = new QLabel("Panel body");
    label->setMinimumHeight(height);
    return label;
}

} // namespace

TEST(ReaderPanelSurface, PlacesDialogsAndDockedPanels)
{
    const TessikTheme theme = tessikReaderWindowTheme("grey");
    struct Case
    {
        const char *what;
        PanelSurfaceOptions options;
        QSize area;
        QRect expected;
    };
    PanelSurfaceOptions dialog;
    dialog.insetPadding = QMargins(16, 16, 16, 16);
    PanelSurfaceOptions narrowDialog = dialog;
    PanelSurfaceOptions right;
    right.docked = true;
    right.width = 384;
    right.alignment = Qt::AlignRight | Qt::AlignVCenter;
    right.insetPadding = QMargins(16, 16, 16, 16);
    PanelSurfaceOptions bottom = dialog;
    bottom.width = 288;
    bottom.alignment = Qt::AlignBottom | Qt::AlignHCenter;
    bottom.insetPadding = QMargins(12, 16, 12, 76);
    const Case cases[] = {
        {"centred dialog", dialog, {1000, 800}, {276, 300, 448, 200}},
        {"dialog in a narrow window", narrowDialog, {400, 800}, {16, 300, 368, 200}},
        {"docked right, insets ignored", right, {1000, 800}, {616, 0, 384, 800}},
        {"bottom dialog", bottom, {1000, 800}, {356, 524, 288, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderPanelSurface surface(c.options, body(200), theme);
        EXPECT_EQ(surface.frameGeometry(c.area), c.expected);
    }
}

TEST(ReaderPanelSurface, EdgeShadowAndBackground)
{
    const TessikTheme theme = tessikReaderWindowTheme("black");
    ReaderPanelSurface framed({}, body(50), theme);
    EXPECT_EQ(framed.background(), QColor::fromRgba(0xFF303030));
    ASSERT_TRUE(framed.edge().has_value());
    EXPECT_EQ(framed.edge()->color, QColor::fromRgba(0xFF6B6B6B));
    EXPECT_NE(framed.shadow(), nullptr);

    PanelSurfaceOptions plain;
    plain.noEdge = true;
    plain.background = Qt::black;
    ReaderPanelSurface bare(plain, body(50), theme);
    EXPECT_FALSE(bare.edge().has_value());
    EXPECT_EQ(bare.shadow(), nullptr);
    EXPECT_EQ(bare.background(), QColor(Qt::black));
}

TEST(ReaderPanelSurface, TapsOnThePanelStayOnThePanel)
{
    Backdrop page;
    page.resize(1000, 800);
    auto *surface = new ReaderPanelSurface({}, body(200), tessikTheme(Brightness::Light), &page);
    surface->setGeometry(page.rect());
    page.show();
    testsupport::drainEvents();
    QTest::mouseClick(surface->frame(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(page.taps, 0);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(page.taps, 1);
}

// The shadow is drawn beside the frame, not as an effect on it: it must stay under the frame,
// follow it when it is dragged, shade only outside its outline, and never take a tap.
TEST(ReaderPanelSurface, ShadowFollowsTheFrameOutsideItsOutline)
{
    PanelSurfaceOptions right;
    right.docked = true;
    right.width = 400;
    right.alignment = Qt::AlignRight | Qt::AlignVCenter;
    right.onClose = [] {};
    Backdrop page;
    page.resize(1000, 800);
    auto *surface = new ReaderPanelSurface(right, body(200), tessikTheme(Brightness::Light), &page);
    surface->setGeometry(page.rect());
    page.show();
    testsupport::drainEvents();
    PanelShadow *shadow = surface->shadow();
    ASSERT_NE(shadow, nullptr);
    const auto frameInSurface = [&] {
        return QRect(surface->frame()->mapTo(surface, QPoint(0, 0)), surface->frame()->size());
    };
    const int reach = shadow->reach();
    EXPECT_GT(reach, 0);
    const QMargins around(reach, reach, reach, reach);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->geometry(), frameInSurface() + around);
    EXPECT_LT(surface->children().indexOf(shadow),
              surface->children().indexOf(surface->sideDismiss()));

    QImage drawn(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    shadow->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
    const int middle = drawn.height() / 2;
    EXPECT_GT(qAlpha(drawn.pixel(reach - 2, middle)), 0) << "shade beside the inner edge";
    EXPECT_EQ(qAlpha(drawn.pixel(reach + 20, middle)), 0) << "nothing under the frame itself";

    surface->frame()->move(120, 0);
    EXPECT_EQ(shadow->geometry(), frameInSurface() + around);
    QTest::mouseClick(surface, Qt::LeftButton, {}, frameInSurface().topLeft() + QPoint(-4, 300));
    EXPECT_EQ(page.taps, 1) << "a tap on the shadow reaches the backdrop";

    surface->frame()->hide();
    EXPECT_FALSE(shadow->isVisible());
}

namespace {

// A rounded outline that counts how often it is asked for: once for each blur of a shadow.
PanelShadow::Outline countedOutline(int &outlined, qreal radius)
{
    return [&outlined, radius](const QSizeF &size) {
        ++outlined;
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
        return path;
    };
}

// The shadow as it draws itself.
QImage drawnShadow(PanelShadow &shadow)
{
    QImage drawn(shadow.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    shadow.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
    return drawn;
}

} // namespace

// A card made again for each step of a deck keeps the shadow its outline, size and look already
// had, even when the window's large off-screen pictures (a fading face) fill the pixmap cache
// in between; another size or colour is drawn anew.
TEST(ReaderPanelSurface, ShadowsOfTheSameLookShareOnePicturePastALoadedPixmapCache)
{
    QWidget window;
    window.resize(1300, 900);
    int outlined = 0;
    const PanelShadow::Outline outline = countedOutline(outlined, 24);
    const auto drawCard = [&](QSize size, QColor color) {
        auto *card = new QWidget(&window);
        card->setGeometry(QRect(QPoint(20, 20), size));
        auto *shadow = new PanelShadow(card, "card", outline, 32, QPointF(0, 12), color, &window);
        const QImage drawn = drawnShadow(*shadow);
        delete shadow;
        delete card;
        return drawn;
    };
    const QColor shade(0, 0, 0, 13);
    const QImage first = drawCard({1260, 803}, shade);
    EXPECT_EQ(outlined, 1);
    for (int filler = 0; filler < 4; ++filler) {
        QPixmap large(1300, 900);
        large.fill(Qt::white);
        QPixmapCache::insert(QStringLiteral("filler-%1").arg(filler), large);
    }
    const QImage again = drawCard({1260, 803}, shade);
    EXPECT_EQ(outlined, 1) << "the same shadow was blurred again";
    EXPECT_EQ(again, first);
    drawCard({1200, 803}, shade);
    drawCard({1260, 803}, QColor(0, 0, 0, 40));
    EXPECT_EQ(outlined, 3);
}

// A panel growing into place (a dialog's opening motion) is not blurred anew for each size on
// the way: the picture of the same look made last stands in, stretched, and the exact shadow is
// drawn once the panel rests.
TEST(ReaderPanelSurface, AShadowIsBlurredOnlyWhereItsPanelComesToRest)
{
    QWidget window;
    window.resize(1300, 900);
    int outlined = 0;
    auto *card = new QWidget(&window);
    card->setGeometry(QRect(QPoint(40, 40), QSize(1197, 763)));
    auto *shadow = new PanelShadow(card, "growing", countedOutline(outlined, 28), 32,
                                   QPointF(0, 12), QColor(0, 0, 0, 13), &window);
    // Shown, as a panel in motion is: each resize reaches the shadow as it happens.
    window.show();
    testsupport::drainEvents();
    const auto drawn = [&] { return drawnShadow(*shadow); };
    drawn();
    EXPECT_EQ(outlined, 1);
    for (int frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE(frame);
        card->resize(1197 + frame * 10, 763 + frame * 6);
        const QImage image = drawn();
        EXPECT_EQ(outlined, 1) << "a size on the way was blurred";
        const int middle = image.height() / 2;
        EXPECT_GT(qAlpha(image.pixel(shadow->reach() - 2, middle)), 0) << "no shade stood in";
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        drawn();
        return outlined == 2;
    })) << "the panel at rest never had its own shadow";
    drawn();
    EXPECT_EQ(outlined, 2);
}

TEST(ReaderPanelSurface, DockedPanelWithCloseGetsSideDismissAndGrip)
{
    int closes = 0;
    PanelSurfaceOptions left;
    left.docked = true;
    left.dockedLeft = true;
    left.width = 420;
    left.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    left.onClose = [&] { ++closes; };
    left.showHandle = true;
    QWidget page;
    page.resize(1000, 800);
    auto *surface = new ReaderPanelSurface(left, body(200), tessikTheme(Brightness::Dark), &page);
    surface->setGeometry(page.rect());
    page.show();
    testsupport::drainEvents();
    ASSERT_NE(surface->sideDismiss(), nullptr);
    ASSERT_NE(surface->handle(), nullptr);
    EXPECT_EQ(surface->handle()->objectName(), "reader-drawer-handle-left");
    EXPECT_EQ(surface->sideDismiss()->geometry(), QRect(0, 0, 420, 800));
    // The grip sits at the middle of the right (inner) edge.
    EXPECT_EQ(surface->handle()->geometry(), QRect(408, 378, 12, 44));
    surface->handle()->click();
    EXPECT_EQ(closes, 1);

    PanelSurfaceOptions noClose = left;
    noClose.onClose = {};
    ReaderPanelSurface fixed(noClose, body(200), tessikTheme(Brightness::Dark));
    EXPECT_EQ(fixed.sideDismiss(), nullptr);
    EXPECT_EQ(fixed.handle(), nullptr);
}

// The highlight window is a bottom sheet, its top corners 22 and its bottom square, under a
// window narrower than 1024; a dialog rounded 16 all round from there.
TEST(ReaderPanelSurface, TheHighlightWindowIsASheetWithTopCornersOf22)
{
    struct Case
    {
        QSize window;
        PanelShape shape;
    };
    const Case cases[] = {{{400, 800}, {22, 22, 0, 0}},
                          {{1000, 800}, {22, 22, 0, 0}},
                          {{1024, 800}, PanelShape::rounded(16)},
                          {{1400, 900}, PanelShape::rounded(16)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window.width());
        const OverlayPresentation shown = OverlayPresentation::of("annotate", c.window, 56);
        ASSERT_EQ(shown.frame, OverlayFrame::HighlightWindow);
        EXPECT_EQ(shown.shape, c.shape);
    }
}

// A panel still sliding in when its area is resized (the window laid out, a rotation) stays
// where its motion has it, and comes to rest at the new size.
TEST(ReaderPanelSurface, AResizeDuringTheMotionKeepsThePanelMoving)
{
    const TessikTheme theme = tessikReaderWindowTheme("grey");
    struct Case
    {
        const char *overlay;
        PanelSurfaceOptions options;
    };
    PanelSurfaceOptions drawer;
    drawer.docked = true;
    drawer.width = 384;
    drawer.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    PanelSurfaceOptions dialog;
    dialog.insetPadding = QMargins(16, 16, 16, 16);
    const Case cases[] = {{"toc", drawer}, {"book-info", dialog}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlay);
        QWidget area;
        area.resize(1000, 700);
        auto *surface = new ReaderPanelSurface(c.options, body(200), theme, &area);
        surface->resize(area.size());
        area.show();
        auto *motion = new ReaderPanelMotion(c.overlay, surface, false);
        motion->open();
        QWidget *frame = surface->frame();
        ASSERT_LT(motion->progress(), 1);
        surface->resize(900, 650);
        const QRect rest = surface->frameGeometry(surface->size());
        // No event has run since the motion began, so the panel is at its motion's start.
        EXPECT_NE(frame->geometry(), rest) << "put at rest in the middle of its motion";
        ASSERT_TRUE(testsupport::waitUntil([&] { return motion->progress() == 1; }));
        EXPECT_EQ(frame->geometry(), rest);
    }
}
