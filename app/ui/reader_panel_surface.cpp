#include "ui/reader_panel_surface.h"

#include "ui/panel_shadow.h"
#include "ui/reader_drawer_handle.h"
#include "ui/reader_side_dismiss.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

namespace shell {

namespace {

// The frame's outline in a rectangle, its corners rounded as the shape says.
QPainterPath outline(const PanelShape &shape, const QRectF &r)
{
    QPainterPath path;
    path.moveTo(r.left() + shape.topLeft, r.top());
    path.lineTo(r.right() - shape.topRight, r.top());
    path.arcTo(
        QRectF(r.right() - 2 * shape.topRight, r.top(), 2 * shape.topRight, 2 * shape.topRight), 90,
        -90);
    path.lineTo(r.right(), r.bottom() - shape.bottomRight);
    path.arcTo(QRectF(r.right() - 2 * shape.bottomRight, r.bottom() - 2 * shape.bottomRight,
                      2 * shape.bottomRight, 2 * shape.bottomRight),
               0, -90);
    path.lineTo(r.left() + shape.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * shape.bottomLeft, 2 * shape.bottomLeft,
                      2 * shape.bottomLeft),
               270, -90);
    path.lineTo(r.left(), r.top() + shape.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * shape.topLeft, 2 * shape.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

// The painted frame. It takes every press, so a tap on the panel never reaches the backdrop.
class PanelFrame : public QWidget
{
public:
    PanelFrame(PanelShape shape, QColor background, std::optional<BorderSide> edge)
        : shape_(shape)
        , background_(std::move(background))
        , edge_(std::move(edge))
    {
        setObjectName(QStringLiteral("reader-panel-frame"));
    }

    void setLook(QColor background, std::optional<BorderSide> edge)
    {
        background_ = std::move(background);
        edge_ = std::move(edge);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal inset = edge_ ? edge_->width / 2 : 0;
        const QPainterPath path =
            outline(shape_, QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        painter.fillPath(path, background_);
        if (edge_)
            painter.strokePath(path, QPen(edge_->color, edge_->width));
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }

private:
    PanelShape shape_;
    QColor background_;
    std::optional<BorderSide> edge_;
};

} // namespace

ReaderPanelSurface::ReaderPanelSurface(PanelSurfaceOptions options, QWidget *child,
                                       const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , options_(std::move(options))
    , background_(options_.background.value_or(theme.dialogs.background))
    , edge_(options_.noEdge ? std::nullopt : std::optional(tessikDialogEdge(theme)))
    , frame_(new PanelFrame(options_.shape, background_, edge_))
{
    auto *content = new QVBoxLayout(frame_);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(child);
    placed_ = frame_;
    if (options_.docked && options_.onClose) {
        sideDismiss_ = new ReaderSideDismiss(options_.dockedLeft, options_.width, options_.onClose,
                                             frame_, this);
        placed_ = sideDismiss_;
        if (options_.showHandle) {
            handle_ = new ReaderDrawerHandle(options_.dockedLeft, options_.onClose, theme, frame_);
            frame_->installEventFilter(this);
        }
    }
    placed_->setParent(this);
    if (!options_.docked)
        frame_->installEventFilter(this);
    if (!options_.noEdge) {
        // Elevation 18 with the theme's shadow colour (18 when the theme has none).
        const qreal elevation = theme.dialogs.elevation > 0 ? theme.dialogs.elevation : 18;
        const PanelShape shape = options_.shape;
        const QString shapeName = QStringLiteral("panel-%1-%2-%3-%4")
                                      .arg(shape.topLeft)
                                      .arg(shape.topRight)
                                      .arg(shape.bottomRight)
                                      .arg(shape.bottomLeft);
        shadow_ = new PanelShadow(
            frame_, shapeName,
            [shape](const QSizeF &size) { return outline(shape, QRectF(QPointF(), size)); },
            elevation * 2, QPointF(0, elevation / 3), theme.dialogs.shadowColor, this);
    }
}

void ReaderPanelSurface::setTheme(const TessikTheme &theme, std::optional<QColor> background)
{
    options_.background = std::move(background);
    background_ = options_.background.value_or(theme.dialogs.background);
    edge_ = options_.noEdge ? std::nullopt : std::optional(tessikDialogEdge(theme));
    static_cast<PanelFrame *>(frame_)->setLook(background_, edge_);
    if (shadow_)
        shadow_->setColor(theme.dialogs.shadowColor);
}

QRect ReaderPanelSurface::frameGeometry(const QSize &area) const
{
    QRect available(QPoint(0, 0), area);
    if (!options_.docked)
        available = available.marginsRemoved(options_.insetPadding);
    const int width = std::min(qRound(options_.width), available.width());
    int height = available.height();
    if (!options_.docked) {
        const QSize hint = frame_->sizeHint();
        const int wanted =
            frame_->hasHeightForWidth() ? frame_->heightForWidth(width) : hint.height();
        height = std::clamp(wanted, 0, available.height());
    }
    return QStyle::alignedRect(Qt::LeftToRight, options_.alignment, QSize(width, height),
                               available);
}

void ReaderPanelSurface::resizeFrame(qreal width, const QMargins &insetPadding)
{
    options_.width = width;
    options_.insetPadding = insetPadding;
    if (sideDismiss_)
        sideDismiss_->setPanelWidth(width);
    place();
}

void ReaderPanelSurface::setPlacement(Placement placement)
{
    placement_ = std::move(placement);
}

void ReaderPanelSurface::place()
{
    const QRect rest = frameGeometry(size());
    placed_->setGeometry(placement_ ? placement_(rest) : rest);
}

void ReaderPanelSurface::resizeEvent(QResizeEvent *event)
{
    place();
    QWidget::resizeEvent(event);
}

bool ReaderPanelSurface::eventFilter(QObject *watched, QEvent *event)
{
    // A panel whose content grows or shrinks (an error line, a rebuilt list) keeps fitting it.
    if (watched == frame_ && event->type() == QEvent::LayoutRequest && !options_.docked)
        place();
    if (watched == frame_ && event->type() == QEvent::Resize && handle_) {
        // The grip sits at the middle of the inner edge.
        const int x = options_.dockedLeft ? frame_->width() - handle_->width() : 0;
        handle_->move(x, (frame_->height() - handle_->height()) / 2);
        handle_->raise();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace shell
