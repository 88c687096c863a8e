#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <gtest/gtest.h>

using namespace shell;

namespace {

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

} // namespace

TEST(TessikTheme, PaletteColumnsFollowFontAndBrightness)
{
    struct Case
    {
        Brightness brightness;
        QString font;
        quint32 primary, onPrimary, background, surface, container, secondaryContainer,
            onSecondaryContainer, outline, dialog, edge;
    };
    const Case cases[] = {
        {Brightness::Light, "Inter", 0xFF27536C, 0xFFFFFFFF, 0xFFF6F8FA, 0xFFE9EFF3, 0xFFE9EFF3,
         0xFFD6E6EF, 0xFF27536C, 0xFFD7E1E8, 0xFFFFFFFF, 0xFF7B8E9D},
        {Brightness::Dark, "Inter", 0xFF9ACBE0, 0xFF153C4F, 0xFF12181D, 0xFF202A32, 0xFF202A32,
         0xFF304B5A, 0xFFC7EAF7, 0xFF34454F, 0xFF30414D, 0xFF7C96A6},
        {Brightness::Light, "Geist", 0xFF233E68, 0xFFFFFFFF, 0xFFFAF9F9, 0xFFFBFCFF, 0xFFE8EDF5,
         0xFFDCE6F5, 0xFF1B2A40, 0xFFCDD7E5, 0xFFFFFFFF, 0xFF7B8E9D},
        {Brightness::Dark, "Geist", 0xFF9BBCE9, 0xFF11213A, 0xFF050A14, 0xFF19263C, 0xFF22334E,
         0xFF2B4264, 0xFFE4ECF8, 0xFF334660, 0xFF30414D, 0xFF7C96A6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font.toStdString() + (c.brightness == Brightness::Dark ? " dark" : ""));
        const TessikTheme t = tessikTheme(c.brightness, c.font);
        EXPECT_EQ(t.brightness(), c.brightness);
        EXPECT_EQ(t.fontFamily, c.font);
        EXPECT_EQ(t.scheme.primary, argb(c.primary));
        EXPECT_EQ(t.scheme.onPrimary, argb(c.onPrimary));
        EXPECT_EQ(t.pageBackground, argb(c.background));
        EXPECT_EQ(t.scheme.surface, argb(c.surface));
        EXPECT_EQ(t.scheme.surfaceContainer, argb(c.container));
        EXPECT_EQ(t.scheme.surfaceContainerHighest, argb(c.container));
        EXPECT_EQ(t.scheme.secondaryContainer, argb(c.secondaryContainer));
        EXPECT_EQ(t.scheme.onSecondaryContainer, argb(c.onSecondaryContainer));
        EXPECT_EQ(t.dividerColor, argb(c.outline));
        EXPECT_EQ(t.dialogs.background, argb(c.dialog));
        EXPECT_EQ(tessikDialogEdge(t).color, argb(c.edge));
        EXPECT_EQ(t.icons.color, t.scheme.onSurface);
        EXPECT_EQ(t.icons.size, 18);
        EXPECT_EQ(t.cards.edge.alpha(), 179);
        EXPECT_EQ(t.cards.edge.rgb(), t.scheme.outline.rgb());
    }
}

TEST(TessikTheme, TextStylesNameInterOnlyForInter)
{
    const TessikTheme inter = tessikTheme(Brightness::Light);
    EXPECT_EQ(inter.text.bodyMedium.family, "Inter");
    EXPECT_EQ(inter.text.bodyMedium.letterSpacing, 0);
    EXPECT_EQ(inter.text.labelSmall.letterSpacing, 1.1);
    EXPECT_EQ(inter.text.bodySmall.color, inter.scheme.onSurfaceVariant);
    EXPECT_EQ(inter.text.titleLarge.family, "TessikSerif");
    EXPECT_EQ(inter.text.titleLarge.size, 24);
    EXPECT_EQ(inter.text.titleLarge.weight, 700);
    EXPECT_EQ(inter.text.headlineLarge.size, 36);

    const TessikTheme geist = tessikTheme(Brightness::Light, "Geist");
    EXPECT_TRUE(geist.text.bodyMedium.family.isEmpty());
    EXPECT_FALSE(geist.text.bodyMedium.letterSpacing.has_value());
    EXPECT_EQ(geist.text.headlineSmall.family, "TessikSerif");
    EXPECT_EQ(textStyleFont(geist.text.bodyMedium, geist).family(), "Geist");
}

TEST(TessikTheme, ThemesArePure)
{
    EXPECT_EQ(tessikTheme(Brightness::Dark), tessikTheme(Brightness::Dark));
    EXPECT_EQ(tessikReaderWindowTheme("sepia"), tessikReaderWindowTheme("sepia"));
    EXPECT_FALSE(tessikTheme(Brightness::Dark) == tessikTheme(Brightness::Light));
}

TEST(TessikTheme, ReaderChromeTakesTheReaderPalette)
{
    struct Case
    {
        QString name;
        quint32 background, text, secondary, outline, surface, container, primary, onPrimary;
    };
    const Case cases[] = {
        {"white", 0xFFF0F0F0, 0xFF333333, 0xFF666666, 0xFFD0D0D0, 0xFFFFFFFF, 0xFFE2E2E2,
         0xFF4A4A4A, 0xFFFFFFFF},
        {"sepia", 0xFFE4D4B3, 0xFF59432F, 0xFF6F5841, 0xFFC4AF87, 0xFFF3E7D0, 0xFFD8C39B,
         0xFF805735, 0xFFFFFFFF},
        {"grey", 0xFF282828, 0xFFD8E1EC, 0xFFA6B5C7, 0xFF465261, 0xFF343D49, 0xFF414D5C, 0xFFA4BFDD,
         0xFF182330},
        {"black", 0xFF181818, 0xFFACACAC, 0xFFA3A3A3, 0xFF505253, 0xFF27292A, 0xFF3C3E3F,
         0xFFACACAC, 0xFF000000},
        // Any other name reads as "white".
        {"solarized", 0xFFF0F0F0, 0xFF333333, 0xFF666666, 0xFFD0D0D0, 0xFFFFFFFF, 0xFFE2E2E2,
         0xFF4A4A4A, 0xFFFFFFFF},
        {"", 0xFFF0F0F0, 0xFF333333, 0xFF666666, 0xFFD0D0D0, 0xFFFFFFFF, 0xFFE2E2E2, 0xFF4A4A4A,
         0xFFFFFFFF},
    };
    const TessikTheme base = tessikTheme(Brightness::Dark);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const TessikTheme t = tessikReaderChromeTheme(base, c.name);
        EXPECT_EQ(t.fontFamily, "Geist");
        EXPECT_EQ(t.brightness(), Brightness::Dark);
        EXPECT_EQ(t.pageBackground, argb(c.background));
        EXPECT_EQ(t.scheme.onSurface, argb(c.text));
        EXPECT_EQ(t.scheme.onSurfaceVariant, argb(c.secondary));
        EXPECT_EQ(t.scheme.outline, argb(c.outline));
        EXPECT_EQ(t.dividerColor, argb(c.outline));
        EXPECT_EQ(t.buttons.outlinedEdge.color, argb(c.outline));
        EXPECT_EQ(t.scheme.surface, argb(c.surface));
        EXPECT_EQ(t.scheme.surfaceContainer, argb(c.container));
        EXPECT_EQ(t.scheme.primary, argb(c.primary));
        EXPECT_EQ(t.scheme.onPrimary, argb(c.onPrimary));
        EXPECT_EQ(t.icons.color, argb(c.text));
        EXPECT_EQ(t.icons.size, 18);
        for (const TextStyle *s :
             {&t.text.bodySmall, &t.text.labelSmall, &t.text.titleLarge, &t.text.headlineLarge})
            EXPECT_EQ(s->color, argb(c.text));
    }
}

TEST(TessikTheme, ReaderWindowThemes)
{
    struct Case
    {
        QString name;
        Brightness brightness;
        quint32 dialog, edge;
    };
    const Case cases[] = {
        {"black", Brightness::Dark, 0xFF303030, 0xFF6B6B6B},
        {"grey", Brightness::Dark, 0xFF3B3B3B, 0xFF7E8994},
        {"sepia", Brightness::Light, 0xFFF3E7D0, 0xFF9D8058},
        {"white", Brightness::Light, 0xFFFFFFFF, 0xFF929292},
        {"unknown", Brightness::Light, 0xFFFFFFFF, 0xFF929292},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const TessikTheme t = tessikReaderWindowTheme(c.name);
        EXPECT_EQ(t.brightness(), c.brightness);
        EXPECT_EQ(t.dialogs.background, argb(c.dialog));
        EXPECT_EQ(tessikDialogEdge(t), (BorderSide{argb(c.edge), 1}));
        EXPECT_EQ(t.dialogs.elevation, 18);
        EXPECT_EQ(t.dialogs.radius, 16);
        EXPECT_EQ(t.scheme.surfaceContainerHighest, t.scheme.surfaceContainer);
        EXPECT_EQ(t.inputs.fill, t.scheme.surface);
        EXPECT_EQ(t.inputs.border, t.dividerColor);
        EXPECT_EQ(t.inputs.focusedBorder, t.scheme.primary);
        EXPECT_EQ(t.inputs.hint.color, t.scheme.onSurfaceVariant);
        EXPECT_EQ(t.cards.color, t.scheme.surface);
        EXPECT_EQ(t.buttons.textButtonForeground, t.scheme.onSurface);
        EXPECT_EQ(t.iconButtons.foreground, t.scheme.onSurfaceVariant);
        EXPECT_EQ(t.listRows.selectedFill, t.scheme.primary);
        EXPECT_EQ(t.listRows.selectedForeground, t.scheme.onPrimary);
        EXPECT_EQ(t.listRows.title.color, t.scheme.onSurface);
        EXPECT_EQ(t.dividers.color, t.dividerColor);
    }
}

TEST(TessikTheme, DialogEdgeFallsBackToTheOutline)
{
    TessikTheme t = tessikTheme(Brightness::Light);
    t.dialogs.edge.reset();
    EXPECT_EQ(tessikDialogEdge(t), (BorderSide{t.scheme.outline, 1}));
    const DialogLook look = tessikDialogTheme(Qt::red, Qt::blue);
    EXPECT_EQ(look.shadowColor.rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(look.shadowColor.alpha(), qRound(0.45 * 255));
    EXPECT_EQ(look.edge, (BorderSide{Qt::blue, 1}));
}

TEST(TessikTheme, ReaderSheets)
{
    for (const char *name : {"toc", "search", "highlights", "vocabulary", "annotate"})
        EXPECT_TRUE(readerSheet(name)) << name;
    for (const char *name : {"toc-bookmarks", "ai", "settings", "", "TOC"})
        EXPECT_FALSE(readerSheet(name)) << name;
}

TEST(ThemeStyle, PaletteAndStyleSheetCarryTheScheme)
{
    for (const TessikTheme &t : {tessikTheme(Brightness::Light), tessikTheme(Brightness::Dark),
                                 tessikReaderWindowTheme("sepia")}) {
        const QPalette p = themePalette(t);
        EXPECT_EQ(p.color(QPalette::Window), t.pageBackground);
        EXPECT_EQ(p.color(QPalette::WindowText), t.scheme.onSurface);
        EXPECT_EQ(p.color(QPalette::Highlight), t.scheme.primary);
        EXPECT_EQ(p.color(QPalette::PlaceholderText), t.scheme.onSurfaceVariant);
        EXPECT_EQ(paletteIsDark(p), t.brightness() == Brightness::Dark);
        const QString sheet = themeStyleSheet(t);
        const QColor primary = t.scheme.primary;
        EXPECT_TRUE(sheet.contains(QStringLiteral("rgba(%1, %2, %3, 255)")
                                       .arg(primary.red())
                                       .arg(primary.green())
                                       .arg(primary.blue())));
        EXPECT_TRUE(sheet.contains("QPushButton[variant=\"outlined\"]"));
    }
}
