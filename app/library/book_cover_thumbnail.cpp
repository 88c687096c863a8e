#include "library/book_cover_thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace library {

namespace {

constexpr char kTooLarge[] = "Image too large";
constexpr char kTruncated[] = "The image is incomplete";

// The JPEG decoder draws a cut-off file with its missing part filled in grey and reports no
// error, so the end of the image is checked here: the end-of-image marker must follow the last
// scan (marker bytes never occur inside scan data, where a 0xFF byte is always stuffed).
bool jpegComplete(const QByteArray &bytes)
{
    const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    return lastScan >= 0 && bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2)) > lastScan;
}

int reducedSide(int side, double scale)
{
    return std::max(1, static_cast<int>(std::round(side * scale)));
}

} // namespace

QSize coverThumbnailSize(QSize source)
{
    const double scale = std::min({static_cast<double>(kMaxCoverWidth) / source.width(),
                                   static_cast<double>(kMaxCoverHeight) / source.height(), 1.0});
    return {reducedSide(source.width(), scale), reducedSide(source.height(), scale)};
}

QString bookCoverThumbnail(const QByteArray &bytes)
{
    if (bytes.size() > kMaxCoverInputBytes)
        throw CoverFormatError(kTooLarge);
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    const QSize source = reader.size();
    if (!source.isValid() || source.isEmpty())
        throw CoverFormatError(reader.errorString().toStdString());
    if (reader.format() == "jpeg" && !jpegComplete(bytes))
        throw CoverFormatError(kTruncated);
    reader.setScaledSize(coverThumbnailSize(source));
    QByteArray png;
    {
        const QImage frame = reader.read();
        if (frame.isNull())
            throw CoverFormatError(reader.errorString().toStdString());
        QBuffer output(&png);
        output.open(QIODevice::WriteOnly);
        if (!frame.save(&output, "PNG"))
            throw CoverFormatError("The image could not be encoded as PNG");
    }
    QString value = QLatin1String(kCoverValuePrefix) + QString::fromLatin1(png.toBase64());
    if (value.size() > kMaxCoverValueChars)
        throw CoverFormatError(kTooLarge);
    return value;
}

} // namespace library
