#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <optional>

class ImportStage;
class QPdfDocument;

// The cover thumbnail of a stage: an extracted image below "assets/", or the first page of the
// staged "source.pdf", shrunk to fit 264 × 396 and written as "thumbnail.jpg" of at most 96 KiB.
// Runs on the import queue.
class ImportThumbnail
{
public:
    static constexpr int kMaxPixelSize = 396;
    static constexpr int kMaxWidth = 264;
    static constexpr int kMaxHeight = 396;
    static constexpr qint64 kMaxBytes = 98'304;
    // Decoding a cover never takes more memory than this, whatever its header claims.
    static constexpr int kAllocationLimitMiB = 256;

    // {"available": true, "path", "byteSize", "width", "height"}, or {"available": false} for
    // every failure, a path outside the stage's assets (other than "source.pdf") included.
    static QJsonObject create(const ImportStage &stage, const QString &sourcePath);
    // The first image of the bytes, decoded at most kMaxPixelSize on its longer side and turned
    // upright as its orientation says; null when nothing decodes.
    static QImage decode(QByteArray bytes);
    // The first page drawn to fit kMaxWidth × kMaxHeight; null when there is none of a usable
    // size.
    static QImage firstPage(QPdfDocument &document);
    // The size a thumbnail is drawn at: fitted into kMaxWidth × kMaxHeight, never enlarged.
    static QSize targetSize(const QSize &thumbnail);
    // JPEG bytes at the highest of the qualities 0.76, 0.66, … 0.26 that stays within
    // kMaxBytes; nothing when even the lowest does not or encoding fails.
    static std::optional<QByteArray> compactJpeg(const QImage &image);
};
