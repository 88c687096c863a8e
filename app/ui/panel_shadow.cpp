#include "ui/panel_shadow.h"

#include <QCache>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

namespace shell {

namespace {

// The shadow pictures of one window, by outline, size and look, kept for as long as the window.
// Not in QPixmapCache: the blur's own copy of the outline and the window's other pictures
// pushed a shadow as large as the window out of it, and the next card blurred it all again.
class ShadowPictures : public QObject
{
public:
    // Some window-sized shadows, in KiB.
    static constexpr qsizetype kCostLimit = 32 * 1024;

    static QCache<QString, QPixmap> &of(QWidget *widget)
    {
        QWidget *window = widget->window();
        const QString name = QStringLiteral("panel-shadow-pictures");
        auto *kept = dynamic_cast<ShadowPictures *>(
            window->findChild<QObject *>(name, Qt::FindDirectChildrenOnly));
        if (!kept) {
            kept = new ShadowPictures(window);
            kept->setObjectName(name);
        }
        return kept->pictures_;
    }

private:
    explicit ShadowPictures(QObject *window)
        : QObject(window)
    {}

    QCache<QString, QPixmap> pictures_{kCostLimit};
};

} // namespace

PanelShadow::PanelShadow(QWidget *panel, QString outlineName, Outline outline, qreal blurRadius,
                         QPointF offset, QColor color, QWidget *parent)
    : QWidget(parent)
    , panel_(panel)
    , outlineName_(std::move(outlineName))
    , outline_(std::move(outline))
    , blurRadius_(blurRadius)
    , offset_(offset)
    , color_(std::move(color))
{
    setObjectName(QStringLiteral("panel-shadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The panel and every widget between it and the parent can move it.
    QWidget *below = panel_;
    for (QWidget *link = panel_; link && link != parent; link = link->parentWidget()) {
        link->installEventFilter(this);
        below = link;
    }
    stackUnder(below);
    follow();
}

int PanelShadow::reach() const
{
    return int(std::ceil(blurRadius_ + std::max(std::abs(offset_.x()), std::abs(offset_.y())))) + 1;
}

bool PanelShadow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PanelShadow::follow()
{
    QWidget *parent = parentWidget();
    if (!parent || !panel_->isVisibleTo(parent) || panel_->size().isEmpty()) {
        hide();
        return;
    }
    const QRect place(panel_->mapTo(parent, QPoint(0, 0)), panel_->size());
    const int margin = reach();
    setGeometry(place.adjusted(-margin, -margin, margin, margin));
    show();
}

void PanelShadow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, shadowFor(panel_->size()));
}

void PanelShadow::setColor(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

QPixmap PanelShadow::shadowFor(const QSize &panelSize)
{
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("panel-shadow:%1:%2x%3:%4:%5,%6:%7:%8")
                            .arg(outlineName_)
                            .arg(panelSize.width())
                            .arg(panelSize.height())
                            .arg(blurRadius_)
                            .arg(offset_.x())
                            .arg(offset_.y())
                            .arg(color_.name(QColor::HexArgb))
                            .arg(ratio);
    QCache<QString, QPixmap> &pictures = ShadowPictures::of(this);
    if (const QPixmap *kept = pictures.object(key))
        return *kept;
    const int margin = reach();
    const QSize whole = panelSize + QSize(2 * margin, 2 * margin);
    QImage image(whole * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QPainterPath shape = outline_(QSizeF(panelSize)).translated(margin, margin);
    {
        QGraphicsScene scene;
        auto *item = scene.addPath(shape, Qt::NoPen, QBrush(Qt::black));
        auto *effect = new QGraphicsDropShadowEffect;
        effect->setBlurRadius(blurRadius_);
        effect->setOffset(offset_);
        effect->setColor(color_);
        item->setGraphicsEffect(effect);
        const QRectF area(QPointF(0, 0), QSizeF(whole));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, area, area);
        // The shape itself is the panel's to draw; only what falls outside it is shadow.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillPath(shape, Qt::black);
    }
    const QPixmap shadow = QPixmap::fromImage(std::move(image));
    pictures.insert(key, new QPixmap(shadow),
                    std::max<qsizetype>(1, qsizetype(shadow.width()) * shadow.height() / 256));
    return shadow;
}

} // namespace shell
