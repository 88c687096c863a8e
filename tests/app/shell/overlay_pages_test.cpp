#include "reader/book_image_viewer.h"
#include "screens_fixture.h"
#include "shell/halvo_dialog_backdrop.h"
#include "shell/halvo_dialog_page.h"
#include "ui/reader_panel_motion.h"
#include "ui/reader_panel_surface.h"
#include "ui/reader_side_dismiss.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using shell::HalvoDialogPage;
using shell::OverlayFrame;
using testsupport::drainEvents;
using testsupport::ScreensTest;

namespace {

using F = OverlayFrame;

struct OverlayCase
{
    QString name;
    QString title;
    OverlayFrame frame;
    int width; // at 1300 × 800
    bool backdrop;
    bool dims; // when it is the only overlay
    bool header;
};

// Every overlay name of the application, and one it does not know.
const OverlayCase kOverlays[] = {
    {"book-info", "Book information", F::FullPage, 1300, false, false, false},
    {"book-edit", "book-edit", F::FullPage, 1300, false, false, false},
    // The contents and preference menus cover the window and place their card themselves.
    {"preference-margin", "preference-margin", F::AnchoredMenu, 1300, false, false, false},
    {"preference-lineSpacing", "preference-lineSpacing", F::AnchoredMenu, 1300, false, false,
     false},
    {"preference-textAlignment", "preference-textAlignment", F::AnchoredMenu, 1300, false, false,
     false},
    {"toc-actions", "toc-actions", F::AnchoredMenu, 1300, false, false, false},
    {"bookmark-actions", "bookmark-actions", F::AnchoredMenu, 1300, false, false, false},
    {"flashcard-sources", "flashcard-sources", F::AnchoredMenu, 1300, false, false, false},
    {"ai", "AI", F::AiWindow, 1300, false, false, false},
    {"image", "image", F::ImageViewer, 1300, false, false, false},
    {"highlights", "Highlights", F::Drawer, 420, true, true, false},
    {"annotate", "Annotate", F::HighlightWindow, 980, true, true, false},
    {"toc", "Contents", F::SidePanel, 384, true, true, true},
    {"toc-bookmarks", "Contents", F::SidePanel, 384, true, true, true},
    {"search", "Search this book", F::SidePanel, 384, true, true, true},
    {"vocabulary", "Vocabulary", F::SidePanel, 384, true, true, true},
    {"flashcards", "Flashcards", F::FullWindow, 1300, true, false, false},
    {"notes-book", "Choose book", F::FullWindow, 1300, true, false, true},
    {"words-book", "Choose vocabulary book", F::FullWindow, 1300, true, false, true},
    {"reader-tools", "Reader tools", F::TopRightMenu, 224, true, false, false},
    {"library-sort", "Sort books", F::TopRightMenu, 224, true, false, false},
    {"library-filter", "Filter books", F::TopRightMenu, 224, true, false, false},
    {"playback-speed", "Playback speed", F::Dialog, 288, true, false, true},
    {"sleep-timer", "Sleep timer", F::Dialog, 288, true, true, true},
    {"highlight-actions", "Highlight actions", F::Dialog, 276, true, true, false},
    {"notes-page", "Go to page", F::Dialog, 342, true, true, true},
    {"settings", "Text settings", F::Dialog, 448, true, true, true},
    {"font", "Typeface", F::Dialog, 448, true, true, true},
    {"font-import", "Import font", F::Dialog, 448, true, true, true},
    {"other", "Reader settings", F::Dialog, 448, true, true, true},
    {"audio", "Audio settings", F::Dialog, 448, true, true, true},
    {"audio-provider", "Narration provider", F::Dialog, 448, true, true, true},
    {"audio-gemini-model", "Gemini speech model", F::Dialog, 448, true, true, true},
    {"audio-gemini-voice", "Voice persona", F::Dialog, 448, true, true, true},
    {"audio-kokoro-voice", "Voice persona", F::Dialog, 448, true, true, true},
    {"vocabulary-pack", "Vocabulary pack", F::Dialog, 448, true, true, true},
    {"vocabulary-pack-remove", "Remove vocabulary pack", F::Dialog, 448, true, true, true},
    {"ai-note-color", "Highlight color", F::Dialog, 448, true, true, true},
    {"ai-vocabulary-color", "Highlight color", F::Dialog, 448, true, true, true},
    {"ai-page-range", "Choose page range", F::Dialog, 448, true, true, true},
    {"flashcard-page-range", "Choose page range", F::Dialog, 448, true, true, true},
    {"account-signin", "Sign in", F::Dialog, 448, true, true, true},
    {"account-create", "Create account", F::Dialog, 448, true, true, true},
    {"account-reset", "Reset password", F::Dialog, 448, true, true, true},
    {"account-delete", "Delete account", F::Dialog, 448, true, true, true},
    {"remove-folder", "Remove book folder", F::Dialog, 448, true, true, true},
    {"import-replacement", "Replace book", F::Dialog, 448, true, true, true},
    {"discard-highlight", "Discard changes?", F::Dialog, 448, true, true, true},
    {"discard-book-information", "Discard changes?", F::Dialog, 448, true, true, true},
    {"delete-highlight", "Delete highlight", F::Dialog, 448, true, true, true},
    {"external-link", "Open external link", F::Dialog, 448, true, true, true},
    {"language", "Target language", F::Dialog, 448, true, true, true},
    {"book-date", "Choose date", F::Dialog, 448, true, true, true},
    {"book-removal-options", "Remove book", F::Dialog, 448, true, true, true},
    {"cloud-delete", "Delete cloud copy", F::Dialog, 448, true, true, true},
    {"remove-book", "Remove book", F::Dialog, 448, true, true, true},
    {"delete-book-data", "Remove book and reading data", F::Dialog, 448, true, true, true},
    {"mystery-panel", "mystery-panel", F::Dialog, 448, true, true, true},
};

// The panel as drawn: the frame, or the whole area of the pages that own one.
QWidget *panelOf(HalvoDialogPage *page)
{
    if (!page->surface())
        return page->findChild<QWidget *>(page->name())->parentWidget();
    if (page->surface()->sideDismiss())
        return page->surface()->sideDismiss();
    return page->surface()->frame();
}

// A point of the page outside its panel, if there is one.
std::optional<QPoint> outside(HalvoDialogPage *page)
{
    const QRect panel(panelOf(page)->mapTo(page, QPoint(0, 0)), panelOf(page)->size());
    for (const QPoint &p : {QPoint(5, page->height() / 2), QPoint(page->width() - 5, 5),
                            QPoint(page->width() / 2, 3)}) {
        if (!panel.contains(p))
            return p;
    }
    return std::nullopt;
}

} // namespace

TEST_F(ScreensTest, EveryOverlayNameIsPresentedWithItsFrameSizeDimmingAndDismissal)
{
    mount({1300, 800});
    for (const OverlayCase &c : kOverlays) {
        SCOPED_TRACE(c.name.toStdString());
        showOverlays({c.name});
        const int shownAt = controller->locationIndex;
        auto *page = qobject_cast<HalvoDialogPage *>(this->page("overlay-0-" + c.name));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->title(), c.title);
        EXPECT_EQ(page->presentation().frame, c.frame);
        EXPECT_EQ(panelOf(page)->width(), c.width);
        EXPECT_TRUE(page->findChild<QWidget *>(c.name)) << "the body is keyed by the name";
        ASSERT_EQ(page->backdrop() != nullptr, c.backdrop);
        if (c.backdrop) {
            EXPECT_EQ(page->backdrop()->dimming(), c.dims);
            EXPECT_EQ(page->backdrop()->objectName(), "dialog-backdrop-0");
        }
        auto *title = page->findChild<QLabel *>("overlay-title");
        EXPECT_EQ(title != nullptr, c.header);
        if (title) {
            EXPECT_EQ(title->text(), c.title);
        }

        // Escape goes back on every frame.
        QTest::keyClick(page, Qt::Key_Escape);
        ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex < shownAt; }));
        drainEvents();

        // A tap outside the panel closes it too, where the backdrop catches taps.
        if (!c.backdrop)
            continue;
        showOverlays({c.name});
        page = qobject_cast<HalvoDialogPage *>(this->page("overlay-0-" + c.name));
        const std::optional<QPoint> at = outside(page);
        if (!at)
            continue;
        QTest::mouseClick(page->backdrop(), Qt::LeftButton, {}, *at);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return controller->locationIndex < controller->locations.size() - 1; }));
        drainEvents();
    }
}

// The runtime fails every command that closes a panel: each panel still closes by each of its
// ways, Escape included while the book's page has the keyboard.
TEST_F(ScreensTest, EveryOverlayClosesByEachOfItsWaysWhenTheRuntimeFailsToCloseIt)
{
    auto *pageView = new QWidget;
    pageView->setObjectName("page-view");
    pageView->setFocusPolicy(Qt::StrongFocus);
    transport->pageView = [pageView] { return pageView; };
    for (const char *type : {"search.cancel", "ui.dismiss", "audio.interruption", "ai.close",
                             "import.cancelReplacement", "selection.clear"})
        transport->respondError(type, "unsupported", "Unsupported reader command.");
    mount({1300, 800});
    openReading("b1",
                QJsonObject{{"book", QJsonObject{{"format", "epub"}}}, {"controlsVisible", true}});
    const QStringList ways{"close button", "Escape", "backdrop", "back"};
    const QStringList closedInTheRuntime{
        "search",        "audio",      "ai",       "image",
        "external-link", "vocabulary", "annotate", "import-replacement"};
    for (const OverlayCase &c : kOverlays) {
        for (const QString &way : ways) {
            SCOPED_TRACE((c.name + " by " + way).toStdString());
            showOverlays({c.name});
            const int shownAt = controller->locationIndex;
            auto *page = qobject_cast<HalvoDialogPage *>(this->page("overlay-0-" + c.name));
            ASSERT_TRUE(page);
            if (way == "close button") {
                QAbstractButton *button = nullptr;
                for (const char *key : {"overlay-close", "overlay-back", "book-image-close"}) {
                    auto *found = page->findChild<QAbstractButton *>(key);
                    if (found && found->isVisibleTo(page))
                        button = found;
                }
                if (!button) {
                    run(controller->back());
                    continue;
                }
                QTest::mouseClick(button, Qt::LeftButton);
            } else if (way == "Escape") {
                pageView->setFocus();
                QTest::keyClick(pageView, Qt::Key_Escape);
            } else if (way == "backdrop") {
                const std::optional<QPoint> at =
                    page->backdrop() ? outside(page) : std::optional<QPoint>();
                if (!at) {
                    run(controller->back());
                    continue;
                }
                QTest::mouseClick(page->backdrop(), Qt::LeftButton, {}, *at);
            } else {
                run(app->router()->systemBack());
            }
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return controller->locationIndex < shownAt && !controller->restoring; }));
            EXPECT_FALSE(controller->current().hasOverlay(c.name));
            if (closedInTheRuntime.contains(c.name)) {
                EXPECT_EQ(controller->lastError, "unsupported: Unsupported reader command.");
            }
            drainEvents();
        }
    }
}

namespace {

QByteArray pngOf(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// A picture tapped in the book opens the viewer, which fetches it from the page's server, shows
// it whole and centred, zooms and moves it within reach, and says so when it cannot show it.
TEST_F(ScreensTest, TheImageViewerShowsTheTappedPictureZoomedAndMoved)
{
    const QString figure = "http://127.0.0.1:54017/native-file/T/books/b1/figure.png";
    transport->resources.insert(figure, pngOf({300, 200}, QColor(30, 90, 160)));
    mount({1300, 800});
    openReading("b1", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    // The viewer of the image page on top; none once that page has gone.
    auto shownViewer = [&]() -> shell::BookImageViewer * {
        QWidget *page = this->page("overlay-0-image");
        return page ? page->findChild<shell::BookImageViewer *>("image") : nullptr;
    };
    event("image.requested", QJsonObject{{"src", figure}});
    drainEvents();
    auto *viewer = shownViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->source(), figure);
    ASSERT_TRUE(testsupport::waitUntil([&] { return viewer->imageSize().isValid(); }));
    EXPECT_EQ(viewer->imageSize(), QSize(300, 200));
    EXPECT_EQ(viewer->zoom(), 1);
    // Drawn at its own size in the middle of the black viewer.
    const QImage shown = viewer->grab().toImage();
    EXPECT_EQ(shown.pixelColor(viewer->width() / 2, viewer->height() / 2), QColor(30, 90, 160));
    EXPECT_EQ(shown.pixelColor(viewer->width() / 2 + 160, viewer->height() / 2), Qt::black);

    // The wheel zooms about the pointer, up to its limit; a drag moves the picture.
    const QPointF middle = QRectF(viewer->rect()).center();
    QWheelEvent wheel(middle, viewer->mapToGlobal(middle), {}, {0, 240}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer, &wheel);
    EXPECT_NEAR(viewer->zoom(), 1.5625, 1e-9);
    EXPECT_EQ(viewer->pan(), QPointF());
    QTest::mousePress(viewer, Qt::LeftButton, {}, middle.toPoint());
    QTest::mouseMove(viewer, (middle + QPointF(60, 40)).toPoint());
    QTest::mouseRelease(viewer, Qt::LeftButton, {}, (middle + QPointF(60, 40)).toPoint());
    EXPECT_EQ(viewer->pan(), QPointF(60, 40));
    for (int i = 0; i < 20; ++i)
        viewer->zoomBy(2, middle);
    EXPECT_EQ(viewer->zoom(), shell::BookImageViewer::kMaxZoom);
    // Never out of reach: an enlarged picture keeps covering the viewer.
    viewer->moveBy({5000, -5000});
    const QSizeF enlarged = QSizeF(300, 200) * shell::BookImageViewer::kMaxZoom;
    EXPECT_EQ(viewer->pan(), QPointF((enlarged.width() - viewer->width()) / 2,
                                     -(enlarged.height() - viewer->height()) / 2));
    QTest::keyClick(viewer, Qt::Key_0);
    EXPECT_EQ(viewer->zoom(), 1);
    EXPECT_EQ(viewer->pan(), QPointF());
    QTest::keyClick(viewer, Qt::Key_Plus);
    EXPECT_NEAR(viewer->zoom(), 1.25, 1e-9);
    QTest::keyClick(viewer, Qt::Key_Minus);
    EXPECT_NEAR(viewer->zoom(), 1, 1e-9);

    // What cannot be shown is said in words, as plain text.
    struct Case
    {
        const char *name;
        QJsonValue image;
        std::optional<QByteArray> served;
        QString message;
    };
    const QString other = "http://127.0.0.1:54017/native-file/T/books/b1/other.png";
    const Case cases[] = {
        {"not served", QJsonObject{{"src", other}}, std::nullopt,
         "This picture could not be loaded."},
        {"not a picture", QJsonObject{{"src", other}}, QByteArray("<b>not a picture</b>"),
         "This picture could not be loaded."},
        {"no address", QJsonObject{{"src", 7}}, std::nullopt, "There is no picture to show."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->resources.remove(other);
        if (c.served)
            transport->resources.insert(other, *c.served);
        run(controller->back());
        drainEvents();
        ASSERT_FALSE(shownViewer());
        event("image.requested", c.image);
        drainEvents();
        viewer = shownViewer();
        ASSERT_TRUE(viewer);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !viewer->message().isEmpty(); }));
        EXPECT_EQ(viewer->message(), c.message);
        EXPECT_FALSE(viewer->imageSize().isValid())
            << viewer->source().toStdString() << " " << viewer->imageSize().width();
    }
    auto *message = viewer->findChild<QLabel *>("book-image-message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

TEST_F(ScreensTest, ContentsPanelsDismissAllContentsButEscapeGoesBackOne)
{
    mount({1300, 800});
    showOverlays({"toc"});
    const int tocAt = controller->locationIndex;
    showOverlays({"toc", "toc-bookmarks"});
    EXPECT_EQ(app->router()->keys(), QStringList({"workspace", "overlay-0-toc"}));
    auto *toc = qobject_cast<HalvoDialogPage *>(page("overlay-0-toc"));
    ASSERT_TRUE(toc && toc->backdrop());
    EXPECT_TRUE(toc->backdrop()->dimming());

    QTest::keyClick(toc, Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == tocAt; }));

    showOverlays({"toc", "toc-bookmarks"});
    toc = qobject_cast<HalvoDialogPage *>(page("overlay-0-toc"));
    QTest::mouseClick(toc->findChild<QToolButton *>("overlay-close"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->locationIndex == tocAt - 1; }));
}

TEST_F(ScreensTest, OnlyTheTopmostCountingOverlayDims)
{
    mount({1300, 800});
    struct Case
    {
        QStringList overlays;
        std::optional<int> dimming;
    };
    const Case cases[] = {
        {{"settings", "preference-margin"}, 0}, {{"settings", "font"}, 1},
        {{"settings", "reader-tools"}, 0},      {{"library-sort"}, std::nullopt},
        {{"notes-page", "notes-book"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overlays.join(",").toStdString());
        showOverlays(c.overlays);
        EXPECT_EQ(shell::dimmingIndex(c.overlays), c.dimming);
        for (int i = 0; i < c.overlays.size(); ++i) {
            auto *page = qobject_cast<HalvoDialogPage *>(
                this->page(HalvoDialogPage::key(i, c.overlays.at(i))));
            ASSERT_TRUE(page);
            if (page->backdrop()) {
                EXPECT_EQ(page->backdrop()->dimming(), c.dimming == i) << i;
            }
        }
    }
    // Closing the top dialog moves the dimming back down at once.
    showOverlays({"settings"});
    showOverlays({"settings", "font"});
    run(controller->back());
    drainEvents();
    auto *settings = qobject_cast<HalvoDialogPage *>(page("overlay-0-settings"));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->backdrop()->dimming());
}

TEST_F(ScreensTest, FramesFollowTheWindowSize)
{
    struct Case
    {
        QSize window;
        QString name;
        QRect panel;
    };
    const Case cases[] = {
        {{600, 800}, "search", {150, 0, 450, 800}},
        {{600, 800}, "toc", {0, 0, 450, 800}},
        {{600, 800}, "highlights", {48, 0, 552, 800}},
        {{1300, 800}, "annotate", {160, 100, 980, 600}},
        {{1000, 800}, "annotate", {10, 200, 980, 600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.name + " at " + QString::number(c.window.width())).toStdString());
        mount(c.window);
        showOverlays({c.name});
        auto *page = qobject_cast<HalvoDialogPage *>(this->page("overlay-0-" + c.name));
        ASSERT_TRUE(page);
        QWidget *panel = panelOf(page);
        EXPECT_EQ(QRect(panel->mapTo(page, QPoint(0, 0)), panel->size()), c.panel);
        app.reset();
        while (controller->locationIndex > 0)
            run(controller->back());
    }
    mount({600, 800});
    EXPECT_EQ(shell::OverlayPresentation::of("library-sort", {600, 800}, 120).margin.top(), 182);
    EXPECT_EQ(shell::OverlayPresentation::of("library-sort", {900, 800}, 120).margin.top(), 158);
    EXPECT_EQ(shell::OverlayPresentation::of("reader-tools", {900, 800}, 72).margin.top(), 72);
}

TEST(ReaderPanelMotionTest, SheetsSlideDialogsGrowAndReducedMotionIsInstant)
{
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    shell::PanelSurfaceOptions options;
    options.insetPadding = QMargins(16, 16, 16, 16);
    auto surface = std::make_unique<shell::ReaderPanelSurface>(options, new QLabel("Body"), theme);
    surface->resize(1000, 800);
    const QRect rest = surface->frameGeometry(surface->size());

    auto *reduced = new shell::ReaderPanelMotion("search", surface.get(), true);
    EXPECT_EQ(reduced->durationMs(), 0);
    reduced->open();
    EXPECT_EQ(reduced->progress(), 1.0);
    bool closed = false;
    reduced->close([&] { closed = true; });
    EXPECT_TRUE(closed) << "a closing panel vanishes at once";
    EXPECT_FALSE(surface->frame()->isVisibleTo(surface.get()));
    surface->setAttribute(Qt::WA_TransparentForMouseEvents, false);

    auto *sheet = new shell::ReaderPanelMotion("toc", surface.get(), false);
    EXPECT_EQ(sheet->durationMs(), 200);
    sheet->open();
    EXPECT_EQ(surface->frame()->geometry(), rest.translated(-40, 0)) << "toc comes from the left";
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->progress() == 1.0; }));
    EXPECT_EQ(surface->frame()->geometry(), rest);

    auto *dialog = new shell::ReaderPanelMotion("settings", surface.get(), false);
    EXPECT_EQ(dialog->durationMs(), 100);
    dialog->open();
    EXPECT_LT(surface->frame()->width(), rest.width()) << "grows from 95 %";
    EXPECT_EQ(surface->frame()->geometry().center(), rest.center());
    closed = false;
    dialog->close([&] { closed = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return closed; }));
    EXPECT_TRUE(surface->testAttribute(Qt::WA_TransparentForMouseEvents))
        << "a closing panel takes no pointer input";
}
