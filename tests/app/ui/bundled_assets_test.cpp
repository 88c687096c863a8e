#include "asset_bundle.h"
#include "ui/application_assets.h"
#include "ui/bundled_fonts.h"
#include "ui/tessik_icon.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace shell;

namespace {

// Every icon name the screens draw ("Circle" is drawn, not loaded).
const QStringList kScreenIcons{
    "ArrowLeft",    "ArrowRight",
    "ArrowUpDown",  "AudioSettings",
    "Battery",      "BookMarked",
    "BookOpen",     "BookOpenText",
    "Bookmark",     "BookmarkCheck",
    "CalendarDays", "CaseSensitive",
    "Check",        "ChevronDown",
    "ChevronLeft",  "ChevronRight",
    "ChevronUp",    "Copy",
    "CopyCheck",    "Download",
    "Ellipsis",     "EllipsisVertical",
    "Flashcards",   "FolderPlus",
    "Globe2",       "Headphones",
    "Highlighter",  "ImageUp",
    "Languages",    "LayoutGrid",
    "List",         "ListFilter",
    "ListTree",     "Minus",
    "Palette",      "Pause",
    "Pencil",       "Play",
    "Plus",         "RefreshCw",
    "RotateCcw",    "ScanText",
    "Search",       "Send",
    "Settings",     "Settings2",
    "Sparkles",     "Timer",
    "Trash2",       "Upload",
    "Vocabulary",   "X",
};

bool onlyColour(const QImage &image, const QColor &colour, int *opaquePixels)
{
    *opaquePixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            ++*opaquePixels;
            if (pixel.alpha() == 255 && pixel.rgb() != colour.rgb())
                return false;
        }
    }
    return true;
}

} // namespace

TEST(BundledAssets, ManifestHoldsEveryIconFontAndLicence)
{
    const channels::AssetBundle &assets = applicationAssets();
    ASSERT_TRUE(assets.isValid()) << assets.root().toStdString();
    for (const QString &name : kScreenIcons)
        EXPECT_TRUE(assets.contains("assets/brand/icons/" + name + ".svg")) << name.toStdString();
    for (const char *key :
         {"assets/brand/header-logo.png", "assets/brand/icons/LICENSE.txt",
          "assets/fonts/inter/OFL.txt", "assets/fonts/geist/OFL.txt", "assets/fonts/serif/OFL.txt",
          "assets/fonts/lora/OFL.txt", "assets/fonts/inter/inter-latin-400-normal.woff2",
          "assets/fonts/inter/inter-latin-600-normal.woff2", "assets/fonts/geist/Geist-Regular.ttf",
          "assets/fonts/geist/Geist-SemiBold.ttf",
          "assets/fonts/serif/source-serif-4-latin-700-normal.woff2",
          "assets/fonts/lora/lora-latin-500-normal.woff2"})
        EXPECT_TRUE(assets.contains(key)) << key;
}

TEST(BundledAssets, FontsRegisterUnderTheNamesTheThemesUse)
{
    const FontRegistration registration = registerBundledFonts(applicationAssets());
    EXPECT_TRUE(registration.failed.isEmpty()) << registration.failed.join(", ").toStdString();
    for (const char *family : {"Inter", "Geist", "Lora", "Source Serif 4"})
        EXPECT_TRUE(registration.families.contains(family)) << family;

    for (const auto &[requested, resolved] :
         {std::pair{"Inter", "Inter"}, std::pair{"Geist", "Geist"}, std::pair{"Lora", "Lora"},
          std::pair{"TessikSerif", "Source Serif 4"}}) {
        QFont font(requested);
        font.setPixelSize(14);
        EXPECT_EQ(QFontInfo(font).family(), resolved) << requested;
    }
    QFont semiBold("Inter");
    semiBold.setWeight(QFont::DemiBold);
    EXPECT_EQ(QFontInfo(semiBold).weight(), QFont::DemiBold);
}

TEST(BundledAssets, EveryIconDrawsInItsTint)
{
    const QColor tint = QColor::fromRgba(0xFF27536C);
    for (const QString &name : kScreenIcons + QStringList{"Circle"}) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap pixmap = TessikIcon::pixmap(name, 24, tint);
        ASSERT_FALSE(pixmap.isNull());
        const QImage image = pixmap.toImage();
        EXPECT_EQ(image.size(), QSize(24, 24));
        int opaque = 0;
        EXPECT_TRUE(onlyColour(image, tint, &opaque));
        EXPECT_GT(opaque, 10);
    }
    EXPECT_TRUE(TessikIcon::pixmap("NoSuchIcon", 24, tint).isNull());
}
