#include "library/book_cover_image.h"

#include "library/book_cover_thumbnail.h"

#include <QPainter>
#include <QUrl>

namespace library {

BookCoverImage::BookCoverImage(const QString &coverUrl, Fallback fallback, CoverFetch fetch,
                               QWidget *parent)
    : QWidget(parent)
    , coverUrl_(coverUrl)
    , fallback_(std::move(fallback))
    , fetch_(std::move(fetch))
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

bool BookCoverImage::isNetworkAddress(const QString &coverUrl)
{
    const QUrl url(coverUrl);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

void BookCoverImage::showSource()
{
    ++generation_;
    if (fetch_ && isNetworkAddress(coverUrl_)) {
        // Nothing is drawn until the answer comes; the fallback only when it fails.
        image_ = QImage();
        delete fallbackView_;
        fetching_ = true;
        update();
        fetchSource(this, fetch_, QUrl(coverUrl_), generation_);
        return;
    }
    show(load(coverUrl_));
}

QCoro::Task<> BookCoverImage::fetchSource(QPointer<BookCoverImage> self, CoverFetch fetch,
                                          QUrl address, quint64 generation)
{
    QByteArray bytes;
    try {
        auto fetched = fetch(address);
        bytes = co_await fetched;
    } catch (...) {
        bytes.clear();
    }
    if (self && self->generation_ == generation)
        self->show(QImage::fromData(bytes));
}

void BookCoverImage::show(QImage image)
{
    fetching_ = false;
    image_ = std::move(image);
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
