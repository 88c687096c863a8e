#include "controller_fixture.h"
#include "library/book_cover_image.h"
#include "library/book_information_cover.h"
#include "library/book_information_layout.h"
#include "library/book_information_theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace {

using library::BookInformationContent;
using library::BookInformationLayout;

TEST(BookInformationLayoutMath, HeaderSlotsFollowTheTextScale)
{
    const std::vector<std::pair<qreal, int>> cases{
        {14, 64}, {10, 64}, {21, 96}, {28, 112}, {40, 112}};
    for (const auto &[scaled, slot] : cases)
        EXPECT_EQ(BookInformationLayout::headerSlotWidth(scaled), slot) << scaled;
}

TEST(BookInformationLayoutMath, HeroStretchesOnlyOnAShortPage)
{
    EXPECT_EQ(BookInformationContent::heroHeight(200, 300, 800), 500);
    EXPECT_EQ(BookInformationContent::heroHeight(200, 700, 800), 200);
    EXPECT_EQ(BookInformationContent::heroHeight(200, 900, 800), 200);
}

TEST(BookInformationTheme, HeroAndMutedParts)
{
    const auto light = shell::tessikTheme(shell::Brightness::Light);
    const auto themed = library::bookInformationTheme(light);
    EXPECT_EQ(library::bookInformationHero(light), light.scheme.surfaceContainer);
    EXPECT_EQ(themed.icons.size, 18);
    EXPECT_EQ(themed.icons.color, light.scheme.onSurfaceVariant);
    EXPECT_EQ(themed.iconButtons.minimumSize, 44);
    EXPECT_EQ(themed.dividerColor, light.scheme.outline);
    EXPECT_EQ(themed.inputs.focusedBorder, light.scheme.primary);
    EXPECT_EQ(themed.inputs.radius, 10);
    shell::TessikTheme bare = light;
    bare.scheme.surfaceContainer = QColor();
    EXPECT_EQ(library::bookInformationHero(bare), light.scheme.surface);
}

TEST(BookInformationCover, ImageFallbackOrIconAlone)
{
    const auto theme = shell::tessikTheme(shell::Brightness::Light);
    library::BookInformationCover none(std::nullopt, theme);
    EXPECT_EQ(none.image(), nullptr);
    EXPECT_EQ(none.size(), QSize(96, 144));
    EXPECT_EQ(none.accessibleName(), "Book cover");
    library::BookInformationCover damaged(QStringLiteral("data:image/png;base64,%%%"), theme);
    ASSERT_NE(damaged.image(), nullptr);
    EXPECT_TRUE(damaged.image()->showsFallback());
}

class BookInformationLayoutTest : public testsupport::ControllerTest
{
protected:
    std::unique_ptr<BookInformationLayout> make(bool editing, bool busy, QWidget *footer = nullptr)
    {
        auto *hero = new QLabel("hero");
        hero->setFixedHeight(120);
        auto *details = new QLabel("details");
        details->setFixedHeight(200);
        auto layout = std::make_unique<BookInformationLayout>(
            *controller, hero, details, footer, editing, busy,
            shell::tessikTheme(shell::Brightness::Light));
        layout->resize(600, 800);
        layout->show();
        settle();
        return layout;
    }
};

TEST_F(BookInformationLayoutTest, InformationPageOpensTheEditorAndGoesBack)
{
    run(controller->overlay("book-info"));
    auto page = make(false, false);
    EXPECT_EQ(page->scrollArea()->objectName(), "book-info-scroll");
    EXPECT_EQ(page->findChild<QLabel *>("book-information-title")->text(), "Book information");
    // A short page: the hero band grows and the details sit at the bottom.
    const int visible = page->scrollArea()->viewport()->height();
    EXPECT_EQ(page->content()->details()->geometry().bottom() + 1, visible);
    EXPECT_GT(page->content()->hero()->height(), 120);

    QTest::mouseClick(page->findChild<QPushButton *>("book-information-edit"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return overlays() == QStringList({"book-info", "book-edit"});
    }));
    run(controller->back());
    QTest::mouseClick(page->findChild<QToolButton *>("book-information-back"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlays().isEmpty(); }));
}

TEST_F(BookInformationLayoutTest, EditorHasCancelAndFooterAndBusyDisablesIt)
{
    auto editor = make(true, true, new QPushButton("Save"));
    EXPECT_EQ(editor->scrollArea()->objectName(), "book-edit-scroll");
    EXPECT_EQ(editor->findChild<QLabel *>("book-information-title")->text(), "Edit book");
    EXPECT_FALSE(editor->findChild<QPushButton *>("book-information-cancel")->isEnabled());
    EXPECT_EQ(editor->findChild<QPushButton *>("book-information-edit"), nullptr);
    EXPECT_NE(editor->findChild<QWidget *>("book-information-footer"), nullptr);
}

} // namespace
