#include "library/selected_book_cover.h"

#include "library/book_cover_thumbnail.h"

namespace app {

namespace {

constexpr qsizetype kMaxBase64 = 13'333'336;
constexpr char kFormatFailure[] = "Choose a PNG, JPEG or WebP image under 10 MB.";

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
    return library::bookCoverThumbnail(decoded.decoded);
}

} // namespace app
