#include "ui/panel_shadow.h"

#include <QCache>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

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

    static ShadowPictures &of(QWidget *widget)
    {
        QWidget *window = widget->window();
        const QString name = QStringLiteral("panel-shadow-pictures");
        auto *kept = dynamic_cast<ShadowPictures *>(
            window->findChild<QObject *>(name, Qt::FindDirectChildrenOnly));
        if (!kept) {
            kept = new ShadowPictures(window);
            kept->setObjectName(name);
        }
        return *kept;
    }

    const QPixmap *find(const QString &look, const QSize &size) const
    {
        return pictures_.object(keyOf(look, size));
    }

    // The picture of this look made last, of whatever size, if the cache still has it.
    const QPixmap *latest(const QString &look) const
    {
        const auto size = latestSizes_.constFind(look);
        return size == latestSizes_.cend() ? nullptr : find(look, *size);
    }

    void keep(const QString &look, const QSize &size, const QPixmap &picture)
    {
        pictures_.insert(
            keyOf(look, size), new QPixmap(picture),
            std::max<qsizetype>(1, qsizetype(picture.width()) * picture.height() / 256));
        latestSizes_.insert(look, size);
    }

private:
    explicit ShadowPictures(QObject *window)
        : QObject(window)
    {}

    static QString keyOf(const QString &look, const QSize &size)
    {
        return QStringLiteral("%1:%2x%3").arg(look).arg(size.width()).arg(size.height());
    }

    QCache<QString, QPixmap> pictures_{kCostLimit};
    QHash<QString, QSize> latestSizes_;
};

// A panel that changes size on every frame of a motion (a dialog growing into place) would have
// its shadow blurred for every frame: until it has kept one size this long, a picture of the
// same look made for another size stands in, stretched.
constexpr int kSettleMs = 150;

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
    , settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    // Resting, the exact shadow replaces the stand-in.
    connect(settle_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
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
    case QEvent::Resize:
        // Only a panel that had a size before is on its way to another.
        if (const QSize before = static_cast<QResizeEvent *>(event)->oldSize();
            watched == panel_ && before.isValid() && !before.isEmpty())
            settle_->start();
        follow();
        break;
    case QEvent::Move:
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
    painter.drawPixmap(rect(), shadowFor(panel_->size()));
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
    const QString look = QStringLiteral("panel-shadow:%1:%2:%3,%4:%5:%6")
                             .arg(outlineName_)
                             .arg(blurRadius_)
                             .arg(offset_.x())
                             .arg(offset_.y())
                             .arg(color_.name(QColor::HexArgb))
                             .arg(ratio);
    ShadowPictures &pictures = ShadowPictures::of(this);
    if (const QPixmap *kept = pictures.find(look, panelSize))
        return *kept;
    if (settle_->isActive()) {
        if (const QPixmap *standIn = pictures.latest(look))
            return *standIn;
    }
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
    pictures.keep(look, panelSize, shadow);
    return shadow;
}

} // namespace shell
