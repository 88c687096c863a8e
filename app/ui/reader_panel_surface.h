#pragma once

#include "ui/tessik_theme.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

namespace shell {

class PanelShadow;
class ReaderDrawerHandle;
class ReaderSideDismiss;

// Corner radii of a panel frame; docked drawers round only their inner corners.
struct PanelShape
{
    qreal topLeft = 16;
    qreal topRight = 16;
    qreal bottomRight = 16;
    qreal bottomLeft = 16;

    static PanelShape rounded(qreal radius) { return {radius, radius, radius, radius}; }
    static PanelShape square() { return rounded(0); }
    bool operator==(const PanelShape &) const = default;
};

struct PanelSurfaceOptions
{
    // A panel docked to a side instead of a centred dialog.
    bool docked = false;
    // No edge line and no shadow.
    bool noEdge = false;
    Qt::Alignment alignment = Qt::AlignCenter;
    PanelShape shape;
    // The distance a dialog keeps from the edges of its area (dialogs only).
    QMargins insetPadding;
    // None: the theme's dialog background.
    std::optional<QColor> background;
    qreal width = 448;
    bool dockedLeft = false;
    // Given: a docked panel can be dragged sideways to close it.
    std::function<void()> onClose;
    bool showHandle = false;
};

// The frame of one overlay panel, placed inside the area of its overlay page.
class ReaderPanelSurface : public QWidget
{
    Q_OBJECT

public:
    ReaderPanelSurface(PanelSurfaceOptions options, QWidget *child, const TessikTheme &theme,
                       QWidget *parent = nullptr);

    // The drawn frame holding the child (inside the side dismissal when there is one).
    QWidget *frame() const { return frame_; }
    // The shadow under the frame; none for a panel with no edge.
    PanelShadow *shadow() const { return shadow_; }
    ReaderSideDismiss *sideDismiss() const { return sideDismiss_; }
    ReaderDrawerHandle *handle() const { return handle_; }
    QColor background() const { return background_; }
    std::optional<BorderSide> edge() const { return edge_; }

    // Draws the frame in another theme; `background` as the options' (none: the theme's
    // dialog background).
    void setTheme(const TessikTheme &theme, std::optional<QColor> background);

    // The window changed: a new panel width and distance from the edges of the area.
    void resizeFrame(qreal width, const QMargins &insetPadding);

    // Where the frame sits in an area of the given size.
    QRect frameGeometry(const QSize &area) const;

    // Where the frame is shown, given where it rests: a panel coming or going is shown elsewhere,
    // and a resize in the middle of its motion must not put it at rest for a frame.
    using Placement = std::function<QRect(const QRect &rest)>;
    void setPlacement(Placement placement);
    // Puts the frame where the placement says for the area's current size.
    void place();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PanelSurfaceOptions options_;
    QColor background_;
    std::optional<BorderSide> edge_;
    QWidget *frame_;
    QWidget *placed_;
    ReaderSideDismiss *sideDismiss_ = nullptr;
    ReaderDrawerHandle *handle_ = nullptr;
    PanelShadow *shadow_ = nullptr;
    Placement placement_;
};

} // namespace shell
