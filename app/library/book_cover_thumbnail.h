#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <stdexcept>

namespace library {

// A chosen image that cannot become a cover; the text says why ("Image too large" or the image
// decoder's own error).
class CoverFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qsizetype kMaxCoverInputBytes = 10'000'000;
inline constexpr qsizetype kMaxCoverValueChars = 4'800'000;
inline constexpr int kMaxCoverWidth = 768;
inline constexpr int kMaxCoverHeight = 1152;
inline constexpr char kCoverValuePrefix[] = "data:image/png;base64,";

// The size an image of `source` pixels is reduced to so that it fits 768 x 1152: never enlarged,
// halves rounded away from zero, no side below one pixel.
QSize coverThumbnailSize(QSize source);

// The cover value ("data:image/png;base64," + PNG) of an encoded image, decoded straight at its
// reduced size. Throws CoverFormatError.
QString bookCoverThumbnail(const QByteArray &bytes);

} // namespace library
