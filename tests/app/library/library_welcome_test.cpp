#include "library/book_opening_view.h"
#include "library/bookshelf_picture.h"
#include "library/library_welcome.h"
#include "ui/opening_ring.h"
#include "ui/tessik_theme.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using library::LibraryWelcome;

TEST(LibraryWelcome, TopPaddingFollowsTheAvailableHeight)
{
    const std::vector<std::pair<qreal, int>> cases{{300, 42}, {100, 24}, {1000, 104}, {0, 24}};
    for (const auto &[height, padding] : cases)
        EXPECT_EQ(LibraryWelcome::topPadding(height), padding) << height;
}

TEST(LibraryWelcome, BusyDisablesBothButtons)
{
    const auto theme = shell::tessikTheme(shell::Brightness::Light);
    int imports = 0;
    int folders = 0;
    LibraryWelcome idle([&] { ++imports; }, [&] { ++folders; }, false, theme);
    QTest::mouseClick(idle.importButton(), Qt::LeftButton);
    QTest::mouseClick(idle.folderButton(), Qt::LeftButton);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(idle.folderButton()->text(), "Add folder");

    LibraryWelcome busy([&] { ++imports; }, [&] { ++folders; }, true, theme);
    EXPECT_EQ(busy.importButton()->text(), "Please wait…");
    EXPECT_FALSE(busy.importButton()->isEnabled());
    EXPECT_FALSE(busy.folderButton()->isEnabled());

    LibraryWelcome folderOnly(
        {}, [&] { ++folders; }, false, theme);
    EXPECT_EQ(folderOnly.importButton(), nullptr);
    EXPECT_NE(folderOnly.folderButton(), nullptr);
}

QImage shelf(bool dark)
{
    QImage image(library::BookshelfPicture::kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    library::BookshelfPicture::paint(painter, dark);
    return image;
}

TEST(Bookshelf, DrawsTheColoursOfEachTheme)
{
    const QImage light = shelf(false);
    const QImage dark = shelf(true);
    // Backdrop inside the circle, beside the books.
    EXPECT_EQ(light.pixelColor(96, 8), QColor(233, 239, 243));
    EXPECT_EQ(dark.pixelColor(96, 8), QColor(32, 42, 50));
    // The middle book is the same in both.
    EXPECT_EQ(light.pixelColor(70, 100), QColor::fromRgba(0xFF9ACBE0));
    EXPECT_EQ(dark.pixelColor(70, 100), QColor::fromRgba(0xFF9ACBE0));
    // Spine band, shelf and dot.
    EXPECT_EQ(light.pixelColor(80, 39), QColor::fromRgba(0xFF52778A));
    EXPECT_EQ(light.pixelColor(90, 126), QColor(82, 106, 123));
    EXPECT_EQ(dark.pixelColor(90, 126), QColor(167, 185, 199));
    EXPECT_EQ(light.pixelColor(18, 35), QColor(51, 112, 138));
    // Outside the circle nothing is drawn.
    EXPECT_EQ(light.pixelColor(2, 2).alpha(), 0);
}

TEST(Bookshelf, RepaintsOnlyWhenTheThemeChanges)
{
    library::BookshelfPicture picture(false);
    picture.show();
    QTest::qWait(1);
    picture.repaint();
    const int painted = picture.paintCount();
    picture.setDark(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(picture.paintCount(), painted);
    picture.setDark(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picture.paintCount() > painted; }));
}

TEST(BookOpening, RingSpinsUnlessMotionIsReduced)
{
    EXPECT_TRUE(shell::OpeningRing(Qt::gray, false).spinning());
    EXPECT_FALSE(shell::OpeningRing(Qt::gray, true).spinning());
}

} // namespace
