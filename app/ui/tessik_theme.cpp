#include "ui/tessik_theme.h"

#include <QStringList>

#include <array>

namespace shell {

namespace {

QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(opacity);
    return color;
}

// One column of the application palette.
struct AppPalette
{
    quint32 primary, onPrimary, onSurface, onSurfaceVariant, background, surface, surfaceContainer,
        secondary, secondaryContainer, onSecondaryContainer, outline, dialogBackground, dialogEdge;
};

const AppPalette &appPalette(Brightness brightness, bool inter)
{
    static const AppPalette interLight{0xFF27536C, 0xFFFFFFFF, 0xFF1C2D3A, 0xFF526A7B, 0xFFF6F8FA,
                                       0xFFE9EFF3, 0xFFE9EFF3, 0xFFE9EFF3, 0xFFD6E6EF, 0xFF27536C,
                                       0xFFD7E1E8, 0xFFFFFFFF, 0xFF7B8E9D};
    static const AppPalette interDark{0xFF9ACBE0, 0xFF153C4F, 0xFFE6F0F5, 0xFFA7B9C7, 0xFF12181D,
                                      0xFF202A32, 0xFF202A32, 0xFF202A32, 0xFF304B5A, 0xFFC7EAF7,
                                      0xFF34454F, 0xFF30414D, 0xFF7C96A6};
    static const AppPalette otherLight{0xFF233E68, 0xFFFFFFFF, 0xFF1B2A40, 0xFF52627A, 0xFFFAF9F9,
                                       0xFFFBFCFF, 0xFFE8EDF5, 0xFFE6ECF5, 0xFFDCE6F5, 0xFF1B2A40,
                                       0xFFCDD7E5, 0xFFFFFFFF, 0xFF7B8E9D};
    static const AppPalette otherDark{0xFF9BBCE9, 0xFF11213A, 0xFFE4ECF8, 0xFFA6B7CF, 0xFF050A14,
                                      0xFF19263C, 0xFF22334E, 0xFF22334E, 0xFF2B4264, 0xFFE4ECF8,
                                      0xFF334660, 0xFF30414D, 0xFF7C96A6};
    if (inter)
        return brightness == Brightness::Dark ? interDark : interLight;
    return brightness == Brightness::Dark ? otherDark : otherLight;
}

// The eight colours of a reader theme: background, text, secondary text, outline, surface,
// surface container, primary, on-primary.
using ReaderPalette = std::array<quint32, 8>;

const ReaderPalette &readerPalette(const QString &name)
{
    static const ReaderPalette white{0xFFF0F0F0, 0xFF333333, 0xFF666666, 0xFFD0D0D0,
                                     0xFFFFFFFF, 0xFFE2E2E2, 0xFF4A4A4A, 0xFFFFFFFF};
    static const ReaderPalette sepia{0xFFE4D4B3, 0xFF59432F, 0xFF6F5841, 0xFFC4AF87,
                                     0xFFF3E7D0, 0xFFD8C39B, 0xFF805735, 0xFFFFFFFF};
    static const ReaderPalette grey{0xFF282828, 0xFFD8E1EC, 0xFFA6B5C7, 0xFF465261,
                                    0xFF343D49, 0xFF414D5C, 0xFFA4BFDD, 0xFF182330};
    static const ReaderPalette black{0xFF181818, 0xFFACACAC, 0xFFA3A3A3, 0xFF505253,
                                     0xFF27292A, 0xFF3C3E3F, 0xFFACACAC, 0xFF000000};
    if (name == QLatin1String("sepia"))
        return sepia;
    if (name == QLatin1String("grey"))
        return grey;
    if (name == QLatin1String("black"))
        return black;
    return white;
}

DialogLook readerWindowDialog(const QString &name)
{
    if (name == QLatin1String("black"))
        return tessikDialogTheme(argb(0xFF303030), argb(0xFF6B6B6B));
    if (name == QLatin1String("grey"))
        return tessikDialogTheme(argb(0xFF3B3B3B), argb(0xFF7E8994));
    if (name == QLatin1String("sepia"))
        return tessikDialogTheme(argb(0xFFF3E7D0), argb(0xFF9D8058));
    return tessikDialogTheme(argb(0xFFFFFFFF), argb(0xFF929292));
}

ColorScheme appScheme(Brightness brightness, const AppPalette &p)
{
    ColorScheme s;
    s.brightness = brightness;
    s.primary = argb(p.primary);
    s.onPrimary = argb(p.onPrimary);
    s.secondary = argb(p.secondary);
    s.secondaryContainer = argb(p.secondaryContainer);
    s.onSecondaryContainer = argb(p.onSecondaryContainer);
    s.surface = argb(p.surface);
    s.onSurface = argb(p.onSurface);
    s.onSurfaceVariant = argb(p.onSurfaceVariant);
    s.surfaceContainer = argb(p.surfaceContainer);
    s.surfaceContainerHighest = argb(p.surfaceContainer);
    s.outline = argb(p.outline);
    // The error roles do not depend on the seed colour.
    const bool dark = brightness == Brightness::Dark;
    s.error = argb(dark ? 0xFFFFB4AB : 0xFFBA1A1A);
    s.onError = argb(dark ? 0xFF690005 : 0xFFFFFFFF);
    return s;
}

TextStyle style(qreal size, int weight, const QColor &color)
{
    TextStyle t;
    t.size = size;
    t.weight = weight;
    t.color = color;
    return t;
}

TextStyle serifStyle(qreal size, const QColor &color)
{
    TextStyle t = style(size, 700, color);
    t.family = kSerifFont;
    t.letterSpacing = -0.5;
    t.lineHeight = 1.2;
    return t;
}

// Inter is named explicitly, with its spacing reset; another font is inherited from the theme.
TextStyle interfaceStyle(TextStyle t, bool inter)
{
    if (inter) {
        t.family = kInterFont;
        if (!t.letterSpacing)
            t.letterSpacing = 0;
    }
    return t;
}

TextTheme textTheme(const ColorScheme &s, bool inter)
{
    TextTheme t;
    t.bodyLarge = style(15, 400, s.onSurface);
    t.bodyLarge.lineHeight = 1.8;
    t.bodyMedium = style(14, 400, s.onSurface);
    t.bodyMedium.lineHeight = 1.5;
    t.bodySmall = style(12, 400, s.onSurfaceVariant);
    t.bodySmall.lineHeight = 1.5;
    t.labelSmall = style(10, 600, s.onSurfaceVariant);
    t.labelSmall.letterSpacing = 1.1;
    t.titleMedium = style(14, 500, s.onSurface);
    for (TextStyle *body :
         {&t.bodyLarge, &t.bodyMedium, &t.bodySmall, &t.labelSmall, &t.titleMedium})
        *body = interfaceStyle(*body, inter);
    t.titleLarge = serifStyle(24, s.onSurface);
    t.headlineLarge = serifStyle(36, s.onSurface);
    t.headlineMedium = serifStyle(30, s.onSurface);
    t.headlineSmall = serifStyle(30, s.onSurface);
    return t;
}

void recolourText(TextTheme &t, const QColor &color)
{
    for (TextStyle *s : {&t.bodyLarge, &t.bodyMedium, &t.bodySmall, &t.labelSmall, &t.titleLarge,
                         &t.titleMedium, &t.headlineLarge, &t.headlineMedium, &t.headlineSmall})
        s->color = color;
}

} // namespace

TessikTheme tessikTheme(Brightness brightness, const QString &interfaceFont)
{
    const bool inter = interfaceFont == kInterFont;
    const AppPalette &p = appPalette(brightness, inter);
    TessikTheme t;
    t.scheme = appScheme(brightness, p);
    const ColorScheme &s = t.scheme;
    t.fontFamily = interfaceFont;
    t.pageBackground = argb(p.background);
    t.dividerColor = s.outline;
    t.icons = {18, s.onSurface};
    t.tooltipDelayMs = 500;
    t.text = textTheme(s, inter);

    t.buttons.text = interfaceStyle(style(14, 500, QColor()), inter);
    t.buttons.textButtonForeground = s.onSurface;
    t.buttons.outlinedEdge = {s.outline, 1};

    t.iconButtons.foreground = s.onSurfaceVariant;

    t.inputs.fill = s.surface;
    t.inputs.hint = style(14, 400, s.onSurfaceVariant);
    t.inputs.border = s.outline;
    t.inputs.focusedBorder = s.primary;

    t.cards = {s.surface, 16, withOpacity(s.outline, 0.7)};
    t.dialogs = tessikDialogTheme(argb(p.dialogBackground), argb(p.dialogEdge));

    t.listRows.iconColor = s.onSurfaceVariant;
    t.listRows.title = style(14, 400, s.onSurface);
    t.listRows.subtitle = style(12, 400, s.onSurfaceVariant);
    t.listRows.selectedFill = s.primary;
    t.listRows.selectedForeground = s.onPrimary;

    t.dividers = {withOpacity(s.outline, 0.7), 1, 1};
    return t;
}

DialogLook tessikDialogTheme(const QColor &background, const QColor &edge)
{
    return DialogLook{background, 18, withOpacity(Qt::black, 0.45), 16, BorderSide{edge, 1}};
}

BorderSide tessikDialogEdge(const TessikTheme &theme)
{
    return theme.dialogs.edge.value_or(BorderSide{theme.scheme.outline, 1});
}

TessikTheme tessikReaderChromeTheme(const TessikTheme &base, const QString &readerTheme)
{
    TessikTheme t = tessikTheme(base.brightness(), kGeistFont);
    const ReaderPalette &c = readerPalette(readerTheme);
    t.pageBackground = argb(c[0]);
    t.dividerColor = argb(c[3]);
    t.buttons.outlinedEdge = {argb(c[3]), 1};
    t.scheme.surface = argb(c[4]);
    t.scheme.onSurface = argb(c[1]);
    t.scheme.onSurfaceVariant = argb(c[2]);
    t.scheme.outline = argb(c[3]);
    t.scheme.surfaceContainer = argb(c[5]);
    t.scheme.primary = argb(c[6]);
    t.scheme.onPrimary = argb(c[7]);
    recolourText(t.text, argb(c[1]));
    t.icons.color = argb(c[1]);
    return t;
}

TessikTheme tessikReaderWindowTheme(const QString &readerTheme)
{
    const bool dark = readerTheme == QLatin1String("black") || readerTheme == QLatin1String("grey");
    const TessikTheme base = tessikTheme(dark ? Brightness::Dark : Brightness::Light);
    TessikTheme t = tessikReaderChromeTheme(base, readerTheme);
    const ColorScheme s = t.scheme;

    t.dialogs = readerWindowDialog(readerTheme);
    t.scheme.surfaceContainerHighest = s.surfaceContainer;

    t.inputs = base.inputs;
    t.inputs.hint.color = s.onSurfaceVariant;
    t.inputs.border = t.dividerColor;
    t.inputs.focusedBorder = s.primary;
    t.inputs.fill = s.surface;

    t.cards = base.cards;
    t.cards.color = s.surface;
    t.buttons.textButtonForeground = s.onSurface;
    t.iconButtons.foreground = s.onSurfaceVariant;

    t.listRows = base.listRows;
    t.listRows.iconColor = s.onSurfaceVariant;
    t.listRows.selectedForeground = s.onPrimary;
    t.listRows.selectedFill = s.primary;
    t.listRows.title.color = s.onSurface;
    t.listRows.subtitle.color = s.onSurfaceVariant;

    t.dividers = base.dividers;
    t.dividers.color = t.dividerColor;
    return t;
}

bool readerSheet(const QString &overlayName)
{
    static const QStringList sheets{QStringLiteral("toc"), QStringLiteral("search"),
                                    QStringLiteral("highlights"), QStringLiteral("vocabulary"),
                                    QStringLiteral("annotate")};
    return sheets.contains(overlayName);
}

} // namespace shell
