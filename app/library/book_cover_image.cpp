#include "book_cover_image.h"

#include "book_cover_thumbnail.h"

#include <QPainter>
#include <QUrl>

namespace library {

BookCoverImage::BookCoverImage(const QString &coverUrl, Fallback fallback, QWidget *parent)
    : QWidget(parent)
    , coverUrl_(coverUrl)
    , fallback_(std::move(fallback))
{
    showSource();
}

void BookCoverImage::setCoverUrl(const QString &coverUrl)
{
    if (coverUrl == coverUrl_)
        return;
    coverUrl_ = coverUrl;
    showSource();
}

QImage BookCoverImage::load(const QString &coverUrl)
{
    if (coverUrl.startsWith(QLatin1String(kCoverValuePrefix))) {
        const auto decoded =
            QByteArray::fromBase64Encoding(coverUrl.mid(coverUrl.lastIndexOf(u',') + 1).toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? QImage::fromData(decoded.decoded) : QImage();
    }
    const QUrl url(coverUrl);
    if (url.isLocalFile())
        return QImage(url.toLocalFile());
    if (url.isRelative() && coverUrl.startsWith(u'/'))
        return QImage(coverUrl);
    return {};
}

void BookCoverImage::showSource()
{
    image_ = load(coverUrl_);
    delete fallbackView_;
    if (image_.isNull() && fallback_) {
        fallbackView_ = fallback_(this);
        fallbackView_->setGeometry(rect());
        fallbackView_->show();
    }
    update();
}

void BookCoverImage::resizeEvent(QResizeEvent *)
{
    if (fallbackView_)
        fallbackView_->setGeometry(rect());
}

void BookCoverImage::paintEvent(QPaintEvent *)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF box = size();
    QSizeF source = box.scaled(image_.size(), Qt::KeepAspectRatio);
    const QRectF crop((image_.width() - source.width()) / 2,
                      (image_.height() - source.height()) / 2, source.width(), source.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), box), image_, crop);
}

} // namespace library
