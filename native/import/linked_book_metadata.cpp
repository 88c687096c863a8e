#include "linked_book_metadata.h"

#include "archive_path.h"
#include "archive_reader.h"
#include "container_parser.h"
#include "core/bidi_text.h"
#include "file_io.h"
#include "import_error.h"
#include "import_thumbnail.h"
#include "linked_document_parser.h"
#include "linked_metadata_parser.h"
#include "read_only_file.h"
#include "reader_book_formats.h"
#include "reader_images.h"
#include "utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QUrl>

#include <map>
#include <vector>

namespace {

using Records = std::map<std::string, ArchiveRecord, std::less<>>;

struct Epub
{
    const std::filesystem::path &source;
    Records records;
    std::string packagePath;
};

// The name without its last extension only: "a.b.epub" becomes "a.b".
QString titleFromName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString text(const std::string &bytes)
{
    return QString::fromStdString(bytes);
}

// The entry's bytes when it exists, is at most `limit` when expanded and expands cleanly.
std::optional<std::string> entryBytes(const Epub &epub, const std::string &path, std::int64_t limit)
{
    const auto found = epub.records.find(path);
    if (found == epub.records.end() || found->second.expandedBytes > limit)
        return std::nullopt;
    try {
        return ArchiveReader::extractRecord(found->second, epub.source, std::nullopt, limit);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The parsed navigation or cover document at `path`, or none when it is missing, too large,
// broken or no XML (a picture).
std::optional<LinkedDocumentParser> documentAt(const Epub &epub, const std::string &path)
{
    const std::optional<std::string> bytes =
        entryBytes(epub, path, LinkedBookMetadata::kDocumentLimit);
    LinkedDocumentParser parser;
    if (!bytes || !XmlParser::run(*bytes, parser))
        return std::nullopt;
    return parser;
}

std::int64_t spineEstimate(const Epub &epub, const LinkedMetadataParser &package)
{
    std::int64_t total = 0;
    for (const std::string &idref : package.spine) {
        const auto item = package.items.find(idref);
        if (item == package.items.end())
            continue;
        const std::optional<std::string> path =
            LinkedBookMetadata::resolve(item->second, epub.packagePath);
        const auto record = path ? epub.records.find(*path) : epub.records.end();
        if (record != epub.records.end())
            total += record->second.expandedBytes;
    }
    const std::int64_t pages =
        (total + LinkedBookMetadata::kBytesPerPage - 1) / LinkedBookMetadata::kBytesPerPage;
    return std::max<std::int64_t>(pages, 1);
}

// A page list in a navigation document overrides the count the package declares.
void setPageCount(const Epub &epub, const LinkedMetadataParser &package, QJsonObject &result)
{
    std::int64_t count = package.pageCount;
    for (const std::string &reference : package.navigation) {
        const std::optional<std::string> path =
            LinkedBookMetadata::resolve(reference, epub.packagePath);
        const std::optional<LinkedDocumentParser> document =
            path ? documentAt(epub, *path) : std::nullopt;
        if (document && document->pageCount > 0) {
            count = document->pageCount;
            break;
        }
    }
    result.insert("pageCountEstimated", count == 0);
    result.insert("pageCount",
                  static_cast<qint64>(count == 0 ? spineEstimate(epub, package) : count));
}

std::vector<std::string> coverCandidates(const Epub &epub, const LinkedMetadataParser &package)
{
    std::vector<std::string> candidates;
    std::optional<std::string> start = package.coverHref;
    if (!start && package.coverId) {
        const auto item = package.items.find(*package.coverId);
        if (item != package.items.end())
            start = item->second;
    }
    if (start)
        candidates.push_back(*start);
    std::vector<std::string> documents;
    if (start)
        documents.push_back(*start);
    if (package.guideCover)
        documents.push_back(*package.guideCover);
    for (const std::string &reference : documents) {
        const std::optional<std::string> path =
            LinkedBookMetadata::resolve(reference, epub.packagePath);
        const std::optional<LinkedDocumentParser> document =
            path ? documentAt(epub, *path) : std::nullopt;
        if (!document)
            continue;
        for (const std::string &image : document->images) {
            if (const std::optional<std::string> picture =
                    LinkedBookMetadata::resolve(image, *path))
                candidates.push_back("/" + *picture);
        }
        candidates.push_back(reference);
    }
    candidates.insert(candidates.end(), package.coverImages.begin(), package.coverImages.end());
    return candidates;
}

QString withExtension(const QString &path, const QString &extension)
{
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + extension;
}

void writeCover(const QString &path, const QByteArray &bytes)
{
    fileio::makeFolder(QFileInfo(path).path(), true);
    fileio::writeAtomically(path, bytes);
}

// Draws the picture as the cover; the map keeps no cover when the JPEG comes out too large.
void writeRasterCover(const QImage &picture, const QString &coverPath, QJsonObject &result)
{
    const QImage drawn = ReaderImages::resize(picture, ImportThumbnail::targetSize(picture.size()));
    const std::optional<QByteArray> jpeg = ReaderImages::jpegData(drawn, 0.75);
    if (!jpeg || jpeg->isEmpty() || jpeg->size() > LinkedBookMetadata::kJpegLimit)
        return;
    writeCover(coverPath, *jpeg);
    result.insert("thumbnailUri", QUrl::fromLocalFile(coverPath).toString());
}

void findCover(const Epub &epub, const LinkedMetadataParser &package, const QString &coverPath,
               QJsonObject &result)
{
    for (const std::string &candidate : coverCandidates(epub, package)) {
        const std::optional<std::string> path =
            candidate.rfind('/', 0) == 0 ? std::optional<std::string>(candidate.substr(1))
                                         : LinkedBookMetadata::resolve(candidate, epub.packagePath);
        const std::optional<std::string> bytes =
            path ? entryBytes(epub, *path, LinkedBookMetadata::kPictureLimit) : std::nullopt;
        if (!bytes)
            continue;
        if (LinkedBookMetadata::isSafeSvg(*path, *bytes)) {
            const QString svgPath = withExtension(coverPath, QStringLiteral(".svg"));
            writeCover(svgPath, QByteArray::fromStdString(*bytes));
            result.insert("thumbnailUri", QUrl::fromLocalFile(svgPath).toString());
            return;
        }
        const QImage picture = ImportThumbnail::decode(QByteArray::fromStdString(*bytes));
        if (!picture.isNull()) {
            writeRasterCover(picture, coverPath, result);
            return;
        }
    }
}

void readEpub(const std::filesystem::path &source, std::int64_t size, const QString &fileName,
              const QString &coverPath, QJsonObject &result)
{
    Epub epub{source, {}, {}};
    for (ArchiveRecord &record :
         ArchiveReader::inspectArchive(source, size, fileName.toStdString()))
        epub.records.emplace(record.path, std::move(record));
    const auto container = epub.records.find(std::string("META-INF/container.xml"));
    if (container == epub.records.end())
        throw ImportError("EPUB metadata is missing.");
    ContainerParser containerParser;
    XmlParser::parse(
        ArchiveReader::readRecord(container->second, source, LinkedBookMetadata::kDocumentLimit),
        containerParser);
    if (!containerParser.rootPath)
        throw ImportError("EPUB package is missing.");
    epub.packagePath = ArchivePath::normalize(*containerParser.rootPath);
    const auto package = epub.records.find(epub.packagePath);
    if (package == epub.records.end())
        throw ImportError("EPUB package is missing.");
    LinkedMetadataParser parser;
    XmlParser::parse(
        ArchiveReader::readRecord(package->second, source, LinkedBookMetadata::kDocumentLimit),
        parser);
    if (!parser.title.empty())
        result.insert("title", text(parser.title));
    if (!parser.author.empty())
        result.insert("author", text(parser.author));
    const std::optional<std::string> identifier = parser.identifier();
    result.insert("epubIdentifier", identifier ? QJsonValue(text(*identifier)) : QJsonValue());
    result.insert("epubVersion", parser.version);
    result.insert("audioDetected", parser.audio);
    setPageCount(epub, parser, result);
    findCover(epub, parser, coverPath, result);
}

void readPdf(const std::filesystem::path &source, const QString &coverPath, QJsonObject &result)
{
    QPdfDocument document;
    if (document.load(QFile::decodeName(source.c_str())) != QPdfDocument::Error::None)
        throw ImportError("PDF metadata is unavailable.");
    const QString title = document.metaData(QPdfDocument::MetaDataField::Title).toString();
    const QString author = document.metaData(QPdfDocument::MetaDataField::Author).toString();
    if (!title.isEmpty())
        result.insert("title", title);
    if (!author.isEmpty())
        result.insert("author", author);
    result.insert("pageCount", document.pageCount());
    const QImage page = ImportThumbnail::firstPage(document);
    if (!page.isNull())
        writeRasterCover(page, coverPath, result);
}

} // namespace

std::optional<std::string> LinkedBookMetadata::resolve(std::string_view href, std::string_view base)
{
    const std::string_view reference = href.substr(0, href.find('#'));
    if (reference.empty() || reference.front() == '/' ||
        reference.find(':') != std::string_view::npos)
        return std::nullopt;
    const std::size_t slash = base.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : base.substr(0, slash);
    try {
        return ArchivePath::resolve(folder, reference);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool LinkedBookMetadata::isSafeSvg(const std::string &path, const std::string &bytes)
{
    static const QRegularExpression kSvgElement(QStringLiteral("<svg(?:\\s|>)"));
    static const QRegularExpression kUnsafe(
        QStringLiteral("(?i)<!ENTITY|<script|<foreignObject|\\son[a-z]+\\s*=|"
                       "(?:href|src)\\s*=\\s*[\"'](?!#)"));
    const QString lowerPath = QString::fromStdString(path).toLower();
    if (!lowerPath.endsWith(QStringLiteral(".svg")) ||
        bytes.size() > static_cast<std::size_t>(kSvgLimit) || !Utf8::valid(bytes))
        return false;
    const QString svg = QString::fromStdString(bytes);
    return kSvgElement.match(svg).hasMatch() && !kUnsafe.match(svg).hasMatch();
}

QJsonObject LinkedBookMetadata::read(const std::filesystem::path &source, const QString &fileName,
                                     const QString &coverPath)
{
    const std::optional<QString> format = ReaderBookFormats::sourceFormat(fileName);
    QJsonObject result{
        {"title", titleFromName(fileName)},
        {"author", "Unknown author"},
        {"epubVersion", format == QStringLiteral("epub") ? QJsonValue(2) : QJsonValue()},
        {"pageCount", 0},
        {"audioDetected", false},
        {"thumbnailUri", QJsonValue()},
        {"epubIdentifier", QJsonValue()}};
    const std::int64_t size = ReadOnlyFile(source).size();
    if (!format || size > ReaderBookFormats::sourceLimit(fileName))
        throw ImportError("Book exceeds its metadata size limit.");
    if (*format == QStringLiteral("epub"))
        readEpub(source, size, fileName, coverPath, result);
    else if (*format == QStringLiteral("pdf"))
        readPdf(source, coverPath, result);
    // A file's name or its metadata may hold direction controls that would reorder the screens.
    for (const char *key : {"title", "author"})
        result.insert(key, app::withoutBidiControls(result.value(key).toString()));
    return result;
}
