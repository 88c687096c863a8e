#include "import_thumbnail.h"

#include "epub_preparation.h"
#include "import_stage.h"
#include "output_file.h"
#include "read_only_file.h"
#include "reader_images.h"
#include "system_failure.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPdfDocument>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

const QJsonObject kUnavailable{{"available", false}};

// The staged PDF, whose first page is its cover.
const QString kPdfSource = QStringLiteral("source.pdf");

// The file that sourcePath names: inside the stage, below "assets/" (or the staged PDF itself),
// and still inside the stage once every link on the way is resolved.
std::optional<std::filesystem::path> coverFile(const ImportStage &stage, const QString &sourcePath)
{
    if (sourcePath.contains(QChar(u'\0')))
        return std::nullopt;
    const std::filesystem::path folder = stage.folder().lexically_normal();
    const std::filesystem::path source =
        (folder / QFile::encodeName(sourcePath).toStdString()).lexically_normal();
    const std::string inside = folder.string() + "/";
    if (source.string().rfind(inside, 0) != 0)
        return std::nullopt;
    if (sourcePath != kPdfSource &&
        !QString(sourcePath).replace(QLatin1Char('\\'), QLatin1Char('/')).startsWith("assets/"))
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(source, error);
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, error);
    if (error || real.string().rfind(realFolder.string() + "/", 0) != 0)
        return std::nullopt;
    return source;
}

QImage decodeThumbnail(const std::filesystem::path &file)
{
    ReadOnlyFile input(file);
    if (input.size() > EpubPreparation::kImageLimit)
        return {};
    return ImportThumbnail::decode(
        QByteArray::fromStdString(input.readUpTo(EpubPreparation::kImageLimit)));
}

// Null when the file is no PDF the library can open (damaged, locked by a password).
QImage firstPageOf(const std::filesystem::path &file)
{
    QPdfDocument document;
    if (document.load(QFile::decodeName(file.c_str())) != QPdfDocument::Error::None)
        return {};
    return ImportThumbnail::firstPage(document);
}

// Written to a new file beside the target and renamed over it: a reader sees the old thumbnail
// or the new one, and a link planted at either name is replaced, never followed.
void writeAtomically(const std::filesystem::path &target, const QByteArray &bytes)
{
    const std::filesystem::path temporary =
        target.parent_path() /
        (".thumbnail-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    try {
        OutputFile output = OutputFile::replacePrivate(temporary);
        output.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throwSystemError("Could not write " + target.string(), error);
    }
}

} // namespace

QImage ImportThumbnail::decode(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMiB);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const int longer = std::max(size.width(), size.height());
    if (size.isValid() && longer > kMaxPixelSize) {
        // Decoders that can scale while decoding never hold the full image.
        reader.setScaledSize(size.scaled(kMaxPixelSize, kMaxPixelSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (std::max(image.width(), image.height()) > kMaxPixelSize) {
        image = image.scaled(kMaxPixelSize, kMaxPixelSize, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

QImage ImportThumbnail::firstPage(QPdfDocument &document)
{
    if (document.pageCount() < 1)
        return {};
    const QSizeF page = document.pagePointSize(0);
    if (!(page.width() > 0 && page.height() > 0))
        return {};
    const QSizeF fitted = page.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio);
    return document.render(0, QSize(std::max(static_cast<int>(std::floor(fitted.width())), 1),
                                    std::max(static_cast<int>(std::floor(fitted.height())), 1)));
}

QSize ImportThumbnail::targetSize(const QSize &thumbnail)
{
    const double w = thumbnail.width();
    const double h = thumbnail.height();
    const double scale = std::min({kMaxWidth / w, kMaxHeight / h, 1.0});
    return {std::max(static_cast<int>(std::floor(w * scale)), 1),
            std::max(static_cast<int>(std::floor(h * scale)), 1)};
}

std::optional<QByteArray> ImportThumbnail::compactJpeg(const QImage &image)
{
    double quality = 0.76;
    std::optional<QByteArray> jpeg = ReaderImages::jpegData(image, quality);
    while (jpeg && jpeg->size() > kMaxBytes && quality > 0.36) {
        quality -= 0.1;
        jpeg = ReaderImages::jpegData(image, quality);
    }
    if (!jpeg || jpeg->size() > kMaxBytes)
        return std::nullopt;
    return jpeg;
}

QJsonObject ImportThumbnail::create(const ImportStage &stage, const QString &sourcePath)
{
    const std::optional<std::filesystem::path> source = coverFile(stage, sourcePath);
    if (!source)
        return kUnavailable; // an invalid cover image path is never reported as such
    try {
        const QImage thumbnail =
            sourcePath == kPdfSource ? firstPageOf(*source) : decodeThumbnail(*source);
        if (thumbnail.isNull())
            return kUnavailable;
        const QSize size = targetSize(thumbnail.size());
        const std::optional<QByteArray> jpeg = compactJpeg(ReaderImages::resize(thumbnail, size));
        if (!jpeg)
            return kUnavailable;
        writeAtomically(stage.folder() / "thumbnail.jpg", *jpeg);
        return {{"available", true},
                {"path", "thumbnail.jpg"},
                {"byteSize", jpeg->size()},
                {"width", size.width()},
                {"height", size.height()}};
    } catch (const std::exception &) {
        return kUnavailable;
    }
}
