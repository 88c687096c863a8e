#pragma once

#include "ui/reader_panel_surface.h"

#include <QMargins>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace shell {

// How an overlay is framed in the window.
enum class OverlayFrame {
    FullPage,
    AnchoredMenu,
    AiWindow,
    ImageViewer,
    Drawer,
    HighlightWindow,
    FullWindow,
    SidePanel,
    TopRightMenu,
    Dialog,
};

// Where a close request of an overlay page goes: the controller's back(), or, for the contents
// panels, dismissContents() (which leaves every contents entry at once).
enum class OverlayDismissal { Back, DismissContents };

// The title font of a generic panel header; an empty family means the theme's large title style.
struct OverlayTitleStyle
{
    QString family;
    qreal size = 24;
    int weight = 400;
    bool operator==(const OverlayTitleStyle &) const = default;
};

// Everything about presenting one overlay name in a window of a given size: frame, title,
// size, placement, header, backdrop and dismissal. Pure data, recomputed on every layout.
struct OverlayPresentation
{
    QString name;
    QString title;
    std::optional<QString> subtitle;
    OverlayFrame frame = OverlayFrame::Dialog;
    // The page draws a backdrop that catches taps (it may still never dim).
    bool backdrop = true;
    // A tap on the backdrop and the close button: back, or the contents dismissal.
    OverlayDismissal dismissal = OverlayDismissal::Back;
    bool header = true;
    OverlayTitleStyle titleStyle;
    qreal width = 448;
    // Fixed height for frames that fill the window or are sized by it; else none (as tall as the
    // content, at most maxHeight).
    std::optional<qreal> height;
    qreal maxHeight = 0;
    Qt::Alignment alignment = Qt::AlignCenter;
    PanelShape shape;
    QMargins margin;
    QMargins bodyPadding;
    bool docked = false;
    bool noEdge = false;
    bool dockedLeft = false;
    bool scaffoldBackground = false;
    bool autoFocus = true;
    bool opaque = false;

    static OverlayPresentation of(const QString &name, const QSize &window, qreal chromeHeight,
                                  qreal keyboardInset = 0);
    static bool narrow(const QSize &window) { return window.width() < 640; }
};

// The title of an overlay name, the name itself when it has none.
QString overlayTitle(const QString &name);
// Whether the overlay at `index` of the stack counts for dimming.
bool countsForDimming(const QStringList &overlays, int index);
// The index of the one backdrop that dims: the topmost counting overlay, if any.
std::optional<int> dimmingIndex(const QStringList &overlays);

} // namespace shell
