#include "epub_preparation.h"

#include "archive_path.h"
#include "archive_reader.h"
#include "container_parser.h"
#include "import_error.h"
#include "import_space.h"
#include "import_stage.h"
#include "manifest_parser.h"
#include "media.h"
#include "media_signature.h"
#include "output_file.h"
#include "system_failure.h"
#include "xml_parser.h"

#include <sys/stat.h>

namespace {

constexpr std::string_view kSmil = "application/smil+xml";
constexpr std::string_view kSvg = "image/svg+xml";

bool stageable(const ManifestItem &item, const ArchiveRecord &record)
{
    const std::int64_t size = record.expandedBytes;
    if (Media::isImage(item.mediaType)) {
        return size <= EpubPreparation::kImageLimit;
    }
    if (Media::isAudio(item.mediaType)) {
        return size <= EpubPreparation::kAudioLimit;
    }
    return item.mediaType == kSmil && size <= EpubPreparation::kSmilLimit;
}

std::int64_t inlineLimit(std::string_view mediaType)
{
    if (mediaType == kSmil) {
        return EpubPreparation::kSmilLimit;
    }
    return mediaType == kSvg ? EpubPreparation::kSvgLimit : EpubPreparation::kInlineLimit;
}

// Creates the folders from root down to folder one at a time, refusing anything on the way
// that is not a real folder, so a link inside the stage can never lead the writes outside it.
void createFoldersWithin(const std::filesystem::path &root, const std::filesystem::path &folder)
{
    std::filesystem::path current = root;
    const auto create = [](const std::filesystem::path &path) {
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            throwSystemError("Could not create " + path.string());
        }
        struct stat status
        {
        };
        if (::lstat(path.c_str(), &status) != 0) {
            throwSystemError("Could not read " + path.string());
        }
        if (!S_ISDIR(status.st_mode)) {
            throwSystemError("Could not create " + path.string(), ENOTDIR);
        }
    };
    create(current);
    for (const auto &piece : folder.lexically_relative(root)) {
        if (piece == ".") {
            continue;
        }
        current /= piece;
        create(current);
    }
}

} // namespace

EpubPreparation::EpubPreparation(const std::filesystem::path &stagedCopy, std::int64_t byteCount,
                                 std::string fileName, const ImportSpace &space)
    : copy_(stagedCopy)
    , byteCount_(byteCount)
    , fileName_(std::move(fileName))
    , space_(space)
{}

EpubContents EpubPreparation::run(const ImportStage &stage)
{
    contents_.records = ArchiveReader::inspectArchive(copy_, byteCount_, fileName_);
    for (std::size_t i = 0; i < contents_.records.size(); ++i) {
        index_.emplace(contents_.records[i].path, i);
    }
    const std::vector<ManifestItem> items = readPackage();
    captureText(items);
    space_.ensureAvailable(stagingTotal_ + kSpaceMargin);
    stageAssets(items, stage.assets());
    return std::move(contents_);
}

std::vector<ManifestItem> EpubPreparation::readPackage()
{
    constexpr const char *kMissing = ": EPUB package metadata is missing";
    constexpr const char *kNoPackage = ": EPUB package document could not be found";
    ArchiveRecord &mimetype = require("mimetype", kMissing);
    ArchiveRecord &container = require("META-INF/container.xml", kMissing);

    capture(mimetype, kMimetypeLimit);
    if (mimetype.data != "application/epub+zip") {
        fail(": EPUB has an invalid mimetype entry");
    }

    capture(container, kPackageLimit);
    ContainerParser containerParser;
    XmlParser::parse(container.data, containerParser);
    if (!containerParser.rootPath) {
        fail(kNoPackage);
    }
    // The package's path is a URL, percent-encoded like the package's own references.
    const std::optional<std::string> packagePath =
        ArchivePath::resolve({}, *containerParser.rootPath);
    if (!packagePath) {
        throw ImportError("EPUB contains an unsafe path");
    }
    ArchiveRecord &package = require(*packagePath, kNoPackage);
    capture(package, kPackageLimit);
    ManifestParser manifest(*packagePath);
    XmlParser::parse(package.data, manifest);

    if (ArchiveRecord *encryption = find("META-INF/encryption.xml")) {
        capture(*encryption, kPackageLimit);
    }
    textTotal_ = static_cast<std::int64_t>(mimetype.data.size() + container.data.size() +
                                           package.data.size());
    return std::move(manifest.items);
}

void EpubPreparation::captureText(const std::vector<ManifestItem> &items)
{
    for (const ManifestItem &item : items) {
        ArchiveRecord *record = find(item.path);
        if (record == nullptr || record->directory) {
            continue;
        }
        const std::int64_t size = record->expandedBytes;
        if (item.mediaType == "text/css") {
            if (size <= kStyleSheetLimit && textTotal_ + size <= kTextTotalLimit) {
                capture(*record, kStyleSheetLimit);
                textTotal_ += static_cast<std::int64_t>(record->data.size());
            }
        } else if (Media::isInline(item.mediaType)) {
            const std::int64_t limit = inlineLimit(item.mediaType);
            if (size <= limit) {
                if (textTotal_ + size > kTextTotalLimit) {
                    fail(": EPUB contains too much text metadata");
                }
                capture(*record, limit);
                textTotal_ += static_cast<std::int64_t>(record->data.size());
            }
        }
        if (stageable(item, *record)) {
            stagingTotal_ += size;
        }
    }
}

void EpubPreparation::stageAssets(const std::vector<ManifestItem> &items,
                                  const std::filesystem::path &assets)
{
    for (const ManifestItem &item : items) {
        ArchiveRecord *record = find(item.path);
        if (record == nullptr || record->directory || !stageable(item, *record)) {
            continue;
        }
        stageAsset(item, *record, assets);
    }
}

void EpubPreparation::stageAsset(const ManifestItem &item, ArchiveRecord &record,
                                 const std::filesystem::path &assets)
{
    const std::filesystem::path target = safeAssetTarget(assets, item.path);
    createFoldersWithin(assets, target.parent_path());
    std::string header;
    if (!record.data.empty() && (item.mediaType == kSmil || item.mediaType == kSvg)) {
        // Captured bytes are the whole entry: written as they are, without expanding again.
        OutputFile::createNew(target).write(record.data.data(), record.data.size());
        header = record.data.substr(0, kSignatureHeader);
    } else {
        header = ArchiveReader::extractRecord(record, copy_, target, kSignatureHeader);
    }
    record.staged = true;
    contents_.extractedBytes += record.expandedBytes;
    if (Media::isAudio(item.mediaType)) {
        record.signatureValid = MediaSignature::validAudio(target, item.mediaType);
    } else if (Media::isImage(item.mediaType) && item.mediaType != kSvg) {
        record.signatureValid = MediaSignature::validImage(header, item.mediaType);
    }
}

std::filesystem::path EpubPreparation::safeAssetTarget(const std::filesystem::path &root,
                                                       std::string_view path)
{
    const std::filesystem::path base = root.lexically_normal();
    std::string baseText = base.string();
    while (baseText.size() > 1 && baseText.back() == '/') {
        baseText.pop_back();
    }
    const std::filesystem::path candidate =
        std::filesystem::path(baseText + "/" + std::string(path)).lexically_normal();
    if (path.find('\0') != std::string_view::npos ||
        !candidate.string().starts_with(baseText + "/") ||
        candidate.string().size() == baseText.size() + 1) {
        throw ImportError("EPUB contains an unsafe asset path");
    }
    return candidate;
}

ArchiveRecord *EpubPreparation::find(std::string_view path)
{
    const auto found = index_.find(std::string(path));
    return found == index_.end() ? nullptr : &contents_.records[found->second];
}

ArchiveRecord &EpubPreparation::require(std::string_view path, const char *message)
{
    ArchiveRecord *record = find(path);
    if (record == nullptr) {
        fail(message);
    }
    return *record;
}

void EpubPreparation::capture(ArchiveRecord &record, std::int64_t limit)
{
    if (record.expandedBytes > limit) {
        throw ImportError("EPUB entry exceeds its size limit");
    }
    record.data = ArchiveReader::extractRecord(record, copy_, std::nullopt, limit);
}

void EpubPreparation::fail(const char *message) const
{
    throw ImportError(fileName_ + message);
}
