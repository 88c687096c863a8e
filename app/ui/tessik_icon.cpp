#include "ui/tessik_icon.h"

#include "asset_bundle.h"
#include "ui/application_assets.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace shell {

namespace {

Q_LOGGING_CATEGORY(lcIcons, "tessik.icons")

const QString kCircle = QStringLiteral("Circle");

QImage tinted(QImage image, const QColor &color)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage drawn(const QString &name, int pixels, const QColor &color)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (name == kCircle) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(image.rect());
        return image;
    }
    const auto svg =
        applicationAssets().load(QStringLiteral("assets/brand/icons/%1.svg").arg(name));
    QSvgRenderer renderer(svg.value_or(QByteArray()));
    if (!svg || !renderer.isValid()) {
        qCWarning(lcIcons) << "No icon named" << name << "in the asset bundle";
        return {};
    }
    {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    return tinted(image, color);
}

} // namespace

TessikIcon::TessikIcon(QString name, std::optional<qreal> size, std::optional<QColor> color,
                       QWidget *parent)
    : QWidget(parent)
    , name_(std::move(name))
    , size_(size.value_or(kDefaultSize))
    , color_(std::move(color))
{
    const int side = qCeil(size_);
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor TessikIcon::iconColor() const
{
    return color_.value_or(palette().color(QPalette::WindowText));
}

QSize TessikIcon::sizeHint() const
{
    const int side = qCeil(size_);
    return {side, side};
}

QPixmap TessikIcon::pixmap(const QString &name, qreal size, const QColor &color,
                           qreal devicePixelRatio)
{
    const int pixels = qCeil(size * devicePixelRatio);
    const QString cacheKey = QStringLiteral("tessik-icon:%1:%2:%3")
                                 .arg(name)
                                 .arg(pixels)
                                 .arg(color.name(QColor::HexArgb));
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;
    const QImage image = drawn(name, pixels, color);
    if (image.isNull())
        return {};
    pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

void TessikIcon::paintEvent(QPaintEvent *)
{
    const QPixmap icon = pixmap(name_, size_, iconColor(), devicePixelRatioF());
    if (icon.isNull())
        return;
    QPainter painter(this);
    const QSizeF drawnSize = icon.deviceIndependentSize();
    painter.drawPixmap(
        QPointF((width() - drawnSize.width()) / 2, (height() - drawnSize.height()) / 2), icon);
}

} // namespace shell
