#include "ui/tessik_logo.h"

#include "asset_bundle.h"
#include "ui/application_assets.h"
#include "ui/theme_style.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>

namespace shell {

namespace {

Q_LOGGING_CATEGORY(lcLogo, "tessik.logo")

const QString kLogoKey = QStringLiteral("assets/brand/header-logo.png");

} // namespace

TessikLogo::TessikLogo(qreal size, QWidget *parent)
    : QWidget(parent)
    , size_(size)
{
    const int side = qCeil(size_);
    setFixedSize(side, side);
    setObjectName(QStringLiteral("tessik-logo"));
    setAccessibleName(QStringLiteral("Tessik Reader"));
}

QColor TessikLogo::tint() const
{
    return paletteIsDark(palette()) ? palette().color(QPalette::Highlight) : kLightTint;
}

QImage TessikLogo::tinted(QColor tint, qreal ratio)
{
    if (!tinted_.isNull() && tint == tintedWith_ && ratio == tintedRatio_)
        return tinted_;
    const auto bytes = applicationAssets().load(kLogoKey);
    QImage logo;
    if (!bytes || !logo.loadFromData(*bytes)) {
        qCWarning(lcLogo) << "The logo" << kLogoKey << "is missing from the asset bundle";
        return {};
    }
    QImage image = logo.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                       .scaled(QSize(qCeil(size_ * ratio), qCeil(size_ * ratio)),
                               Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter tinter(&image);
        tinter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinter.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(ratio);
    tinted_ = image;
    tintedWith_ = tint;
    tintedRatio_ = ratio;
    return tinted_;
}

void TessikLogo::paintEvent(QPaintEvent *)
{
    const QImage image = tinted(tint(), devicePixelRatioF());
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), image);
}

} // namespace shell
