#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// Image helpers of the import and cover services; safe on any thread.
class ReaderImages
{
public:
    // A new image of exactly `size`: white, with `image` scaled over the whole area (callers pick
    // a size of the right aspect).
    static QImage resize(const QImage &image, const QSize &size);
    // JPEG bytes at `quality` from 0 to 1, or nothing when the image cannot be encoded.
    static std::optional<QByteArray> jpegData(const QImage &image, double quality);
};
