#include "selected_book_cover.h"

#include <QBuffer>
#include <QImage>

namespace app {

namespace {

constexpr qsizetype kMaxBase64 = 13'333'336;
constexpr qsizetype kMaxBytes = 10'000'000;
constexpr qsizetype kMaxDataUrl = 4'800'000;
constexpr int kMaxWidth = 768;
constexpr int kMaxHeight = 1152;
constexpr char kFormatFailure[] = "Choose a PNG, JPEG or WebP image under 10 MB.";
constexpr char kTooLarge[] = "Image too large";

} // namespace

QString selectedBookCover(const QJsonObject &reply)
{
    const QJsonValue base64 = reply.value(QLatin1String("base64"));
    if (!base64.isString() || base64.toString().size() > kMaxBase64 ||
        reply.contains(QLatin1String("error")))
        throw CoverError(kFormatFailure);
    const auto decoded = QByteArray::fromBase64Encoding(base64.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw CoverError(kFormatFailure);
    if (decoded.decoded.size() > kMaxBytes)
        throw CoverError(kTooLarge);
    QImage image;
    if (!image.loadFromData(decoded.decoded) || image.isNull())
        throw CoverError(kFormatFailure);
    if (image.width() > kMaxWidth || image.height() > kMaxHeight)
        image = image.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.width() < 1 || image.height() < 1)
        image = image.scaled(std::max(image.width(), 1), std::max(image.height(), 1));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw CoverError(kFormatFailure);
    const QString url =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    if (url.size() > kMaxDataUrl)
        throw CoverError(kTooLarge);
    return url;
}

} // namespace app
