#include "core/library_numbers.h"
#include "library/library_grid.h"
#include "library/library_grid_geometry.h"
#include "library/library_list.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using library::LibraryGridGeometry;

struct GridCase
{
    qreal window;
    qreal page;
    int columns;
    qreal tile;
    qreal gap;
    qreal cell;
};

class GridGeometryTest : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(GridGeometryTest, ColumnsTilesAndGaps)
{
    const GridCase c = GetParam();
    const auto g = LibraryGridGeometry::of(c.window, c.page);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_NEAR(g.tileWidth, c.tile, 1e-9);
    EXPECT_NEAR(g.columnGap, c.gap, 1e-9);
    EXPECT_NEAR(g.cellWidth, c.cell, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GridGeometryTest,
    ::testing::Values(
        // Wide page: six columns of at most 152.
        GridCase{1100, 1100, 6, 152, (1100 - 64 - 6 * 152) / 5.0, 152},
        // 800: four tiles of 152 with the gaps widened.
        GridCase{800, 800, 4, 152, (800 - 64 - 608) / 3.0, 152},
        // Compact 500: two cells of 201 with a gap of 50, each holding a 152 tile.
        GridCase{500, 500, 2, 152, 50, 201},
        // Compact 360: start gap clamp(44.8, 24, 50), tiles (360 - 48 - 44.784) / 2.
        GridCase{360, 360, 2, (360 - 48 - 360 * 0.1244) / 2, 360 * 0.1244,
                 (360 - 48 - 360 * 0.1244) / 2}));

TEST(GridGeometry, NeverNegativeAndInsideThePageOnAVeryNarrowWindow)
{
    for (qreal width = 0; width <= 700; width += 1) {
        for (const qreal window : {width, qreal(300), qreal(800)}) {
            const auto g = LibraryGridGeometry::of(window, width);
            ASSERT_GE(g.tileWidth, 0) << width;
            ASSERT_GE(g.columnGap, 0) << width;
            ASSERT_GE(g.cellWidth, 0) << width;
            ASSERT_GE(g.rowHeight(), 0) << width;
            for (int i = 0; i < g.columns * 2; ++i) {
                const QRectF tile = g.tileRect(i);
                ASSERT_GE(tile.left(), 0) << width << " tile " << i;
                ASSERT_GE(tile.width(), 0) << width;
                if (width >= 2 * g.margin) {
                    ASSERT_LE(tile.right(), width - g.margin + 1e-9) << width << " tile " << i;
                }
            }
        }
    }
}

TEST(GridGeometry, RowsAreOneAndAHalfTilesPlusTheirFooterWithGapsBetween)
{
    const auto g = LibraryGridGeometry::of(800, 800);
    EXPECT_EQ(g.rowHeight(), 152 * 1.5 + 44);
    EXPECT_EQ(g.tileRect(4).top(), g.rowHeight() + 18);
    EXPECT_EQ(g.tileRect(5).left(), 32 + (152 + g.columnGap));
    EXPECT_EQ(g.height(5), 2 * g.rowHeight() + 18);
    EXPECT_EQ(g.height(0), 0);
    // Compact cells centre their tiles.
    const auto compact = LibraryGridGeometry::of(500, 500);
    EXPECT_EQ(compact.tileRect(0).left(), 24 + (201 - 152) / 2.0);
}

TEST(LibraryNumbers, WholeValuesPrintWithoutAFraction)
{
    const std::vector<std::pair<double, QString>> cases{
        {0, "0"},     {-0.0, "0"},      {12.0, "12"},     {42.6, "42.6"},
        {100, "100"}, {1e6, "1000000"}, {33.25, "33.25"}, {-3.0, "-3"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(library::displayNumber(value), text) << value;
}

TEST(LibraryNumbers, BookTextsOfTheGridAndTheList)
{
    struct Case
    {
        QJsonObject book;
        QString tile;
        QString listProgress;
        QString counts;
        QString state;
    };
    const std::vector<Case> cases{
        {{{"locationProgress", 42.6},
          {"pageCount", 312.0},
          {"annotationCount", 4.0},
          {"progress", 40}},
         "43%",
         "42.6%",
         "312 pages · 4 highlights",
         ""},
        {{{"locationProgress", 42.0}, {"pageCount", 10}, {"annotationCount", 0}, {"progress", 0}},
         "42%",
         "42%",
         "10 pages",
         "Start reading"},
        // A count that is not known is not shown, nor is a count of 0.
        {{{"progress", 100.0}}, "0%", "0%", "", "Read"},
        {{{"locationProgress", "12"}, {"pageCount", "many"}, {"progress", 250}},
         "0%",
         "0%",
         "",
         "Read"},
        {{{"pageCount", 0}, {"annotationCount", 0}}, "0%", "0%", "", "Start reading"},
        {{{"locationProgress", 99.5}, {"annotationCount", 1.5}},
         "100%",
         "99.5%",
         "1.5 highlights",
         "Start reading"},
        {{{"pageCount", 2415}}, "0%", "0%", "2415 pages", "Start reading"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(library::LibraryGridTile::progressText(c.book), c.tile);
        EXPECT_EQ(library::LibraryListCard::progressText(c.book), c.listProgress);
        EXPECT_EQ(library::LibraryListCard::countsText(c.book), c.counts);
        EXPECT_EQ(library::LibraryListCard::stateText(c.book), c.state);
    }
    EXPECT_EQ(library::LibraryListCard::authorText({{"author", "Ann Writer"}}), "Ann Writer");
    EXPECT_EQ(library::LibraryListCard::authorText({{"author", ""}}), "Unknown author");
    EXPECT_EQ(library::LibraryListCard::authorText({}), "Unknown author");
}

} // namespace
