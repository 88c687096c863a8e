#include "controller_fixture.h"
#include "library/book_cover_image.h"
#include "library/book_opening_view.h"
#include "library/library_controls.h"
#include "library/library_cover.h"
#include "library/library_grid.h"
#include "library/library_list.h"
#include "library/library_page.h"
#include "library/library_welcome.h"
#include "ui/application_assets.h"
#include "ui/bundled_fonts.h"
#include "ui/opening_ring.h"
#include "ui/page_controls.h"
#include "ui/search_input.h"
#include "ui/tessik_theme.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using library::LibraryPage;
using testsupport::waitUntil;

QJsonObject book(const QString &id, const QString &title, const QString &author,
                 const QJsonObject &extra = {})
{
    QJsonObject record{{"id", id},           {"title", title},       {"author", author},
                       {"pageCount", 240.0}, {"annotationCount", 3}, {"locationProgress", 42.6},
                       {"progress", 42.6}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QJsonObject libraryPage(const QJsonArray &items, qint64 total, qint64 offset = 0,
                        QJsonObject capabilities = {
                            {"import", true}, {"refreshFolders", false}, {"linkedFolders", true}})
{
    QJsonObject page{{"items", items},
                     {"total", total},
                     {"offset", offset},
                     {"libraryTotal", std::max<qint64>(total, 0)},
                     {"capabilities", capabilities}};
    if (offset + items.size() < total)
        page.insert("nextOffset", offset + 60);
    return page;
}

QJsonArray fewBooks()
{
    return QJsonArray{
        book("b1", "The Quiet Harbour", "Mara Ellison"),
        book("b2", "Notes on Winter Light", "Ilse Varga",
             {{"features", QJsonObject{{"audioDetected", true}}}, {"progress", 100}}),
        book("b3", "A Field Guide to Small Rivers", "Tomas Reyes",
             {{"linked", QJsonObject{{"missing", true}}}, {"progress", 0}}),
        book("b4", "Lanterns", "Oda Brenner", {{"coverUrl", "data:image/png;base64,broken"}}),
    };
}

// A book as the runtime lists it before it is first opened: no page count, no author.
QJsonObject unopenedBook()
{
    QJsonObject record = book("b5", "notes", "");
    record.remove("pageCount");
    record.remove("annotationCount");
    return record;
}

QJsonArray manyBooks(int count, int from = 0)
{
    QJsonArray items;
    for (int i = from; i < from + count; ++i)
        items.push_back(book(QString("m%1").arg(i), QString("Book %1").arg(i), "Author"));
    return items;
}

class LibraryPageTest : public testsupport::ControllerTest
{
protected:
    static void SetUpTestSuite() { shell::registerBundledFonts(shell::applicationAssets()); }

    void show(const QJsonObject &page, QSize size = {1000, 760})
    {
        transport->respond("app.library", page);
        run(controller->refreshLibrary(0));
        view = std::make_unique<LibraryPage>(*controller);
        shell::applyTheme(view.get(), shell::tessikTheme(shell::Brightness::Light));
        view->resize(size);
        view->show();
        settle();
    }

    template<typename T = QWidget> T *find(const QString &key) const
    {
        return view->findChild<T *>(key);
    }

    QJsonObject lastLibraryRequest() const
    {
        return testsupport::commandOf(*transport->last("app.library"));
    }

    void screenshot(const QString &name, QWidget *widget = nullptr) const
    {
        const QString folder = QStringLiteral(TESSIK_BINARY_DIR "/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE((widget ? widget : view.get())->grab().save(path)) << path.toStdString();
    }

    std::unique_ptr<LibraryPage> view;
};

TEST_F(LibraryPageTest, ShowsThePageAsAGridAndAsAListWithoutAskingAgain)
{
    show(libraryPage(fewBooks(), 4));
    EXPECT_EQ(view->body(), LibraryPage::Body::Books);
    auto *grid = find<library::LibraryGrid>("library-grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->tiles().size(), 4);
    EXPECT_EQ(grid->findChild<QLabel *>("library-book-progress")->text(), "43%");
    EXPECT_EQ(find<QAbstractButton>("library-book-b1")->accessibleName(), "Open The Quiet Harbour");
    EXPECT_EQ(find<QToolButton>("library-book-info-b1")->toolTip(),
              "Book information: \u2068The Quiet Harbour\u2069");
    EXPECT_NE(find<QWidget>("library-book-b2")->findChild<QWidget *>("library-cover-audio"),
              nullptr);
    auto *missing = find<QWidget>("library-book-b3")->findChild<QLabel *>("library-cover-missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "File missing");
    // The damaged cover value falls back to the drawn cover with the title.
    auto *lanterns = find<QWidget>("library-book-b4")->findChild<library::LibraryCover *>();
    EXPECT_TRUE(lanterns->image()->showsFallback());
    screenshot("library-grid.png");

    const int requests = transport->count("app.library");
    QTest::mouseClick(view->controls()->listButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->libraryGridView);
    EXPECT_EQ(find<QWidget>("library-grid"), nullptr);
    auto *list = find<library::LibraryList>("library-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->findChildren<library::LibraryListCard *>().size(), 4);
    auto *first = list->findChild<library::LibraryListCard *>("library-book-b1");
    EXPECT_EQ(first->findChild<QLabel *>("library-book-progress")->text(), "42.6%");
    EXPECT_EQ(first->findChild<QLabel *>("library-book-counts")->text(),
              "240 pages · 3 highlights");
    EXPECT_TRUE(first->findChild<QLabel *>("library-book-counts")->isVisible());
    EXPECT_TRUE(view->controls()->listButton()->isChecked());
    EXPECT_EQ(transport->count("app.library"), requests);
    screenshot("library-list.png");

    QTest::mouseClick(view->controls()->gridButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(controller->libraryGridView);
    EXPECT_NE(find<QWidget>("library-grid"), nullptr);
}

// A book not yet opened has no page count to show and, without an author of its own, is
// listed by "Unknown author".
TEST_F(LibraryPageTest, TheListShowsOnlyCountsThatAreKnown)
{
    controller->libraryGridView = false;
    show(libraryPage(QJsonArray{fewBooks().first(), unopenedBook()}, 2));
    auto *list = find<library::LibraryList>("library-list");
    ASSERT_NE(list, nullptr);
    auto *known = list->findChild<library::LibraryListCard *>("library-book-b1");
    auto *unopened = list->findChild<library::LibraryListCard *>("library-book-b5");
    ASSERT_NE(unopened, nullptr);
    EXPECT_EQ(known->findChild<QLabel *>("library-book-author")->text(), "Mara Ellison");
    EXPECT_EQ(unopened->findChild<QLabel *>("library-book-author")->text(), "Unknown author");
    EXPECT_TRUE(known->findChild<QLabel *>("library-book-counts")->isVisible());
    EXPECT_FALSE(unopened->findChild<QLabel *>("library-book-counts")->isVisible());
    for (const QLabel *label : unopened->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains("pages")) << label->text().toStdString();
}

// Covers the runtime lists as addresses of its page are fetched through the page host.
TEST_F(LibraryPageTest, CoversServedByTheReaderPageAreFetchedThroughItsHost)
{
    const QString served = "http://127.0.0.1:9/native-file/t/books/b5/thumbnail.jpg";
    QImage picture(30, 45, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    transport->resources.insert(served, png);
    transport->resources.insert("http://127.0.0.1:9/native-file/t/bad.jpg", "not an image");
    show(libraryPage(
        {book("b5", "Served", "A", {{"coverUrl", served}}),
         book("b6", "Gone", "B", {{"coverUrl", "http://127.0.0.1:9/native-file/t/none.jpg"}}),
         book("b7", "Damaged", "C", {{"coverUrl", "http://127.0.0.1:9/native-file/t/bad.jpg"}})},
        3));
    const auto coverOf = [&](const char *id) {
        return find<QWidget>(QString("library-book-") + id)
            ->findChild<library::LibraryCover *>()
            ->image();
    };
    ASSERT_TRUE(waitUntil([&] { return !coverOf("b5")->image().isNull(); }, 5000));
    EXPECT_EQ(coverOf("b5")->image().pixel(0, 0), picture.pixel(0, 0));
    EXPECT_FALSE(coverOf("b5")->showsFallback());
    ASSERT_TRUE(waitUntil([&] { return coverOf("b6")->showsFallback(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return coverOf("b7")->showsFallback(); }, 5000));
}

TEST_F(LibraryPageTest, SearchSortAndFilterAskForTheirRequestsAndPanels)
{
    show(libraryPage(fewBooks(), 4, 0));
    QLineEdit *field = view->searchInput()->field();
    QTest::keyClicks(field, "harbour");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return lastLibraryRequest().value("query") == "harbour"; }));
    const QJsonObject request = lastLibraryRequest();
    EXPECT_EQ(request.value("offset"), 0);
    EXPECT_EQ(request.value("sort"), "most-recent");
    EXPECT_EQ(request.value("readingStatus"), "all");
    EXPECT_EQ(request.value("withAudio"), false);
    EXPECT_EQ(controller->libraryQuery, "harbour");

    EXPECT_EQ(view->controls()->sortButton()->toolTip(), "Sort library, Most recent selected");
    QTest::mouseClick(view->controls()->sortButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"library-sort"}; }));
    run(controller->back());

    QTest::mouseClick(view->controls()->filterButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"library-filter"}; }));
    run(controller->back());

    // What the sort and filter panels write shows on the buttons at the next notification.
    controller->librarySort = "author-desc";
    controller->libraryReadingStatus = "unread";
    run(controller->refreshLibrary(0));
    EXPECT_EQ(view->controls()->sortButton()->toolTip(), "Sort library, Author Z–A selected");
    EXPECT_EQ(view->controls()->filterButton()->accessibleName(), "Filter •");
    EXPECT_EQ(lastLibraryRequest().value("sort"), "author-desc");
    EXPECT_EQ(lastLibraryRequest().value("readingStatus"), "unread");
    controller->libraryReadingStatus = "all";
    controller->libraryWithAudio = true;
    run(controller->refreshLibrary(0));
    EXPECT_EQ(view->controls()->filterButton()->accessibleName(), "Filter •");
    controller->libraryWithAudio = false;
    run(controller->refreshLibrary(0));
    EXPECT_EQ(view->controls()->filterButton()->accessibleName(), "Filter");
}

TEST_F(LibraryPageTest, PagesOfSixtyWithControlsOnlyAboveSixty)
{
    show(libraryPage(manyBooks(60), 60));
    EXPECT_EQ(view->pageControls(), nullptr);

    transport->respond("app.library", libraryPage(manyBooks(60), 61));
    run(controller->refreshLibrary(0));
    ASSERT_NE(view->pageControls(), nullptr);
    EXPECT_EQ(view->pageControls()->pageLabel()->text(), "Page 1 of 2");

    transport->respond("app.library", libraryPage(manyBooks(1, 60), 61, 60));
    QTest::mouseClick(view->pageControls()->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return lastLibraryRequest().value("offset") == 60; }));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading; }));
    settle();
    EXPECT_EQ(view->pageControls()->pageLabel()->text(), "Page 2 of 2");
    EXPECT_EQ(find<library::LibraryGrid>("library-grid")->tiles().size(), 1);
}

TEST_F(LibraryPageTest, NoMatchingBooksKeepsSearchAndControls)
{
    show(libraryPage({}, 0));
    QJsonObject page = libraryPage({}, 0);
    page.insert("libraryTotal", 7);
    transport->respond("app.library", page);
    controller->libraryQuery = "zzz";
    run(controller->refreshLibrary(0));
    EXPECT_EQ(view->body(), LibraryPage::Body::NoMatches);
    EXPECT_EQ(find<QLabel>("empty-state-title")->text(), "No matching books");
    EXPECT_EQ(find<QLabel>("empty-state-message")->text(),
              "Try another title or author, or show all books.");
    EXPECT_TRUE(view->searchInput()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->importButton()->isVisibleTo(view.get()));
}

TEST_F(LibraryPageTest, LargeTextStacksTheSearchAndTheControls)
{
    // Side by side on a page that is not compact, unless 14-point text scales above 18.
    struct Case
    {
        const char *name;
        qreal scale;
        bool stacked;
    };
    const Case cases[] = {{"the default", 1.0, false},
                          {"14 scaled to 17.92", 1.28, false},
                          {"14 scaled to 18.06", 1.29, true},
                          {"back to the default", 1.0, false}};
    show(libraryPage(fewBooks(), 4));
    for (const Case &c : cases) {
        shell::setTextScale(view.get(), c.scale);
        settle();
        QWidget *search = view->searchInput();
        QWidget *controls = view->controls();
        ASSERT_TRUE(search && controls) << c.name;
        const int searchBottom = search->mapTo(view.get(), QPoint(0, search->height())).y();
        EXPECT_EQ(controls->mapTo(view.get(), QPoint()).y() >= searchBottom, c.stacked) << c.name;
    }
}

TEST_F(LibraryPageTest, WelcomeForAnEmptyLibraryCallsImportAndAddFolder)
{
    show(libraryPage({}, 0));
    EXPECT_EQ(view->body(), LibraryPage::Body::Welcome);
    EXPECT_FALSE(view->importButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->searchInput()->isVisibleTo(view.get()));
    auto *import = find<QPushButton>("library-welcome-import");
    auto *folder = find<QPushButton>("library-welcome-folder");
    ASSERT_NE(import, nullptr);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(import->text(), "Import book");
    screenshot("library-welcome.png");

    transport->hold("import.pick");
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("import.pick") == 1; }));
    settle();
    // While the import runs both buttons are disabled and the import says "Please wait…".
    import = find<QPushButton>("library-welcome-import");
    EXPECT_EQ(import->text(), "Please wait…");
    EXPECT_FALSE(import->isEnabled());
    EXPECT_FALSE(find<QPushButton>("library-welcome-folder")->isEnabled());
    transport->respond("app.library", libraryPage(QJsonArray{fewBooks().first()}, 1));
    transport->replyTo("import.pick", QJsonObject{{"status", "imported"}});
    ASSERT_TRUE(waitUntil([&] { return !controller->mutating; }));
    settle();
    EXPECT_EQ(view->body(), LibraryPage::Body::Books);
    EXPECT_TRUE(view->importButton()->isVisibleTo(view.get()));

    transport->respond("app.library", libraryPage({}, 0));
    run(controller->refreshLibrary(0));
    transport->respond("app.folders.pick", QJsonObject{{"folders", QJsonArray{}}});
    QTest::mouseClick(find<QPushButton>("library-welcome-folder"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("app.folders.pick") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !controller->mutating; }));
}

TEST_F(LibraryPageTest, WelcomeOnlyForAnEmptyLibraryWithoutError)
{
    struct Case
    {
        QJsonObject page;
        bool failed;
        LibraryPage::Body body;
    };
    QJsonObject withoutTotal{{"items", QJsonArray{}}};
    const std::vector<Case> cases{
        {libraryPage({}, 0), false, LibraryPage::Body::Welcome},
        {libraryPage({}, 0), true, LibraryPage::Body::NoMatches},
        {withoutTotal, false, LibraryPage::Body::NoMatches},
    };
    for (const Case &c : cases) {
        transport->respond("app.library", c.page);
        run(controller->refreshLibrary(0));
        if (c.failed)
            controller->lastError = "app.library: failed";
        EXPECT_EQ(LibraryPage::bodyFor(*controller), c.body);
    }
    controller->lastError.reset();
    controller->loading = true;
    EXPECT_EQ(LibraryPage::bodyFor(*controller), LibraryPage::Body::Books);
    controller->loading = false;
}

TEST_F(LibraryPageTest, WelcomeWithoutCapabilitiesHasNoButtons)
{
    show(libraryPage({}, 0, 0, {{"import", false}, {"linkedFolders", false}}));
    EXPECT_EQ(view->body(), LibraryPage::Body::Welcome);
    EXPECT_EQ(find<QPushButton>("library-welcome-import"), nullptr);
    EXPECT_EQ(find<QPushButton>("library-welcome-folder"), nullptr);
}

TEST_F(LibraryPageTest, ImportButtonSpinsAndRefusesWhileMutating)
{
    show(libraryPage(fewBooks(), 4));
    QPushButton *import = view->importButton();
    EXPECT_EQ(import->accessibleName(), "Import book");
    transport->hold("import.pick");
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->mutating; }));
    EXPECT_EQ(import->accessibleName(), "Importing…");
    EXPECT_FALSE(import->isEnabled());
    transport->replyTo("import.pick", QJsonObject{{"status", "cancelled"}});
    ASSERT_TRUE(waitUntil([&] { return !controller->mutating; }));
    EXPECT_TRUE(import->isEnabled());
    EXPECT_EQ(transport->count("import.pick"), 1);
}

TEST_F(LibraryPageTest, OpeningBarShowsWhileABookOpensAndTapsWaitForIt)
{
    show(libraryPage(fewBooks(), 4));
    transport->hold("open");
    QTest::mouseClick(find<QAbstractButton>("library-book-b1"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return transport->count("open") == 1; }));
    ASSERT_TRUE(library::BookOpeningView::shownFor(*controller));
    EXPECT_EQ(controller->openingBookItem->value("id"), "b1");

    int cancelled = 0;
    library::BookOpeningView bar([&cancelled] { ++cancelled; }, view->theme(), nullptr, true);
    shell::applyTheme(&bar, view->theme());
    bar.resize(600, 400);
    bar.show();
    EXPECT_EQ(bar.findChild<QLabel *>("book-opening-label")->text(), "Opening book…");
    EXPECT_FALSE(bar.findChild<shell::OpeningRing *>()->spinning());
    EXPECT_EQ(bar.cancelButton()->toolTip(), "Cancel opening book");
    EXPECT_EQ(bar.cancelButton()->pos(), QPoint(8, 8));
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    screenshot("library-opening.png", &bar);

    // Another book pressed meanwhile does not start a second open.
    QTest::mouseClick(find<QAbstractButton>("library-book-b2"), Qt::LeftButton);
    settle();
    EXPECT_EQ(transport->count("open"), 1);
    transport->replyTo("open", QJsonObject{{"book", QJsonObject{{"format", "epub"}}}});
    ASSERT_TRUE(waitUntil([&] { return !controller->openingBook; }));
    EXPECT_FALSE(library::BookOpeningView::shownFor(*controller));
    EXPECT_EQ(controller->current().bookId, "b1");
}

// A theme switch while the bar shows fades its page colour; reduced motion switches at once.
TEST(BookOpeningView, FollowsANewThemeWithAFadeUnlessMotionIsReduced)
{
    const shell::TessikTheme light = shell::tessikTheme(shell::Brightness::Light);
    const shell::TessikTheme dark = shell::tessikTheme(shell::Brightness::Dark);
    ASSERT_NE(light.pageBackground, dark.pageBackground);
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        library::BookOpeningView bar([] {}, light, nullptr, reduced);
        bar.resize(300, 200);
        bar.show();
        EXPECT_EQ(bar.background(), light.pageBackground);
        bar.setTheme(dark);
        EXPECT_EQ(bar.background(), reduced ? dark.pageBackground : light.pageBackground);
        EXPECT_TRUE(waitUntil([&] { return bar.background() == dark.pageBackground; }, 2000));
        EXPECT_EQ(
            bar.findChild<QLabel *>("book-opening-label")->palette().color(QPalette::WindowText),
            dark.scheme.onSurfaceVariant);
    }
}

TEST_F(LibraryPageTest, InformationButtonAndMissingFilesOpenTheInformationPage)
{
    show(libraryPage(fewBooks(), 4));
    QTest::mouseClick(find<QToolButton>("library-book-info-b2"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"book-info"}; }));
    EXPECT_EQ(controller->bookInformation->value("id"), "b2");
    run(controller->back());

    QTest::mouseClick(find<QAbstractButton>("library-book-b3"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList{"book-info"}; }));
    EXPECT_EQ(controller->bookInformation->value("id"), "b3");
    EXPECT_EQ(transport->count("open"), 0);
}

TEST_F(LibraryPageTest, ListCardsOpenTheirBook)
{
    controller->libraryGridView = false;
    show(libraryPage(fewBooks(), 4));
    auto *card = find<library::LibraryListCard>("library-book-b4");
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(200, 40));
    ASSERT_TRUE(waitUntil([&] { return controller->current().bookId == "b4"; }));
    ASSERT_TRUE(waitUntil([&] { return !controller->openingBook; }));
}

TEST_F(LibraryPageTest, GridOnAVeryNarrowWindowStaysInsideThePage)
{
    for (const int width : {40, 90, 200, 400}) {
        show(libraryPage(fewBooks(), 4), QSize(width, 500));
        auto *grid = find<library::LibraryGrid>("library-grid");
        ASSERT_NE(grid, nullptr);
        for (library::LibraryGridTile *tile : grid->tiles()) {
            const QRect box = tile->geometry();
            EXPECT_GE(box.left(), 0) << width;
            EXPECT_GE(box.width(), 0) << width;
            EXPECT_GE(box.height(), 0) << width;
            EXPECT_LE(box.right(), grid->viewport()->width()) << width;
        }
        EXPECT_EQ(view->findChild<QLabel *>("library-title")->text(), "Library");
    }
}

} // namespace
