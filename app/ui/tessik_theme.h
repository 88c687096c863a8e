#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace shell {

enum class Brightness { Light, Dark };

// The colour roles the screens read. Every theme made here sets all of them.
struct ColorScheme
{
    Brightness brightness = Brightness::Light;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor surfaceContainer;
    QColor surfaceContainerHighest;
    QColor outline;
    QColor error;
    QColor onError;

    bool operator==(const ColorScheme &) const = default;
};

struct TextStyle
{
    // Empty: the theme's font family.
    QString family;
    qreal size = 14;
    int weight = 400;
    // None: the font family's own spacing.
    std::optional<qreal> letterSpacing;
    // Multiple of the font size; none: the font's own line height.
    std::optional<qreal> lineHeight;
    QColor color;

    bool operator==(const TextStyle &) const = default;
};

struct TextTheme
{
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;
    TextStyle labelSmall;
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle headlineLarge;
    TextStyle headlineMedium;
    TextStyle headlineSmall;

    bool operator==(const TextTheme &) const = default;
};

struct BorderSide
{
    QColor color;
    qreal width = 1;

    bool operator==(const BorderSide &) const = default;
};

// The rounded, shadowed frame of dialogs and docked panels.
struct DialogLook
{
    QColor background;
    qreal elevation = 0;
    QColor shadowColor;
    qreal radius = 0;
    // None: a shape without an edge line.
    std::optional<BorderSide> edge;

    bool operator==(const DialogLook &) const = default;
};

struct ButtonLook
{
    TextStyle text;
    qreal horizontalPadding = 10;
    qreal minimumHeight = 32;
    qreal radius = 8;
    QColor textButtonForeground;
    BorderSide outlinedEdge;

    bool operator==(const ButtonLook &) const = default;
};

struct IconButtonLook
{
    QColor foreground;
    qreal padding = 8;
    qreal minimumSize = 36;
    qreal radius = 10;

    bool operator==(const IconButtonLook &) const = default;
};

struct InputLook
{
    QColor fill;
    TextStyle hint;
    qreal horizontalPadding = 12;
    qreal verticalPadding = 10;
    qreal leadingIconMinimum = 40;
    qreal radius = 12;
    QColor border;
    QColor focusedBorder;

    bool operator==(const InputLook &) const = default;
};

struct CardLook
{
    QColor color;
    qreal radius = 16;
    QColor edge;

    bool operator==(const CardLook &) const = default;
};

struct ListRowLook
{
    QColor iconColor;
    TextStyle title;
    TextStyle subtitle;
    QColor selectedFill;
    QColor selectedForeground;
    qreal minimumVerticalPadding = 8;

    bool operator==(const ListRowLook &) const = default;
};

struct DividerLook
{
    QColor color;
    qreal thickness = 1;
    qreal space = 1;

    bool operator==(const DividerLook &) const = default;
};

struct IconLook
{
    qreal size = 18;
    QColor color;

    bool operator==(const IconLook &) const = default;
};

// One complete look of the application: colours, type and the shape of every shared component.
struct TessikTheme
{
    ColorScheme scheme;
    QString fontFamily;
    QColor pageBackground;
    QColor dividerColor;
    IconLook icons;
    int tooltipDelayMs = 500;
    TextTheme text;
    ButtonLook buttons;
    IconButtonLook iconButtons;
    InputLook inputs;
    CardLook cards;
    DialogLook dialogs;
    ListRowLook listRows;
    DividerLook dividers;

    Brightness brightness() const { return scheme.brightness; }
    bool isDark() const { return scheme.brightness == Brightness::Dark; }
    bool operator==(const TessikTheme &) const = default;
};

inline const QString kInterFont = QStringLiteral("Inter");
inline const QString kGeistFont = QStringLiteral("Geist");
inline const QString kSerifFont = QStringLiteral("TessikSerif");

TessikTheme tessikTheme(Brightness brightness, const QString &interfaceFont = kInterFont);
TessikTheme tessikReaderChromeTheme(const TessikTheme &base, const QString &readerTheme);
TessikTheme tessikReaderWindowTheme(const QString &readerTheme);
DialogLook tessikDialogTheme(const QColor &background, const QColor &edge);
BorderSide tessikDialogEdge(const TessikTheme &theme);
// The overlays shown as docked sheets with their own motion.
bool readerSheet(const QString &overlayName);

} // namespace shell
