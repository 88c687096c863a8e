#pragma once

#include "archive_record.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ImportSpace;
class ImportStage;
struct ManifestItem;

struct EpubContents
{
    std::vector<ArchiveRecord> records; // central-directory order, with captures and flags
    std::int64_t extractedBytes = 0;
};

// The EPUB branch of a preparation: checks the package documents of the staged copy, captures
// the small text documents the runtime parses, and extracts the media it shows or plays into
// the stage's "assets" folder.
class EpubPreparation
{
public:
    static constexpr std::int64_t kMimetypeLimit = 128;
    static constexpr std::int64_t kPackageLimit = 2'097'152;
    static constexpr std::int64_t kStyleSheetLimit = 1'048'576;
    static constexpr std::int64_t kSmilLimit = 2'097'152;
    static constexpr std::int64_t kSvgLimit = 26'214'400;
    static constexpr std::int64_t kInlineLimit = 8'388'608;
    static constexpr std::int64_t kTextTotalLimit = 67'108'864;
    static constexpr std::int64_t kImageLimit = 26'214'400;
    static constexpr std::int64_t kAudioLimit = 104'857'600;
    static constexpr std::int64_t kSignatureHeader = 64;
    static constexpr std::int64_t kSpaceMargin = 33'554'432;

    EpubPreparation(const std::filesystem::path &stagedCopy, std::int64_t byteCount,
                    std::string fileName, const ImportSpace &space);

    EpubContents run(const ImportStage &stage);

    // The place of an archive path below root; ImportError when it would leave root.
    static std::filesystem::path safeAssetTarget(const std::filesystem::path &root,
                                                 std::string_view path);

private:
    std::vector<ManifestItem> readPackage();
    void captureText(const std::vector<ManifestItem> &items);
    void stageAssets(const std::vector<ManifestItem> &items, const std::filesystem::path &assets);
    void stageAsset(const ManifestItem &item, ArchiveRecord &record,
                    const std::filesystem::path &assets);
    ArchiveRecord *find(std::string_view path);
    ArchiveRecord &require(std::string_view path, const char *message);
    void capture(ArchiveRecord &record, std::int64_t limit);
    [[noreturn]] void fail(const char *message) const;

    std::filesystem::path copy_;
    std::int64_t byteCount_;
    std::string fileName_;
    const ImportSpace &space_;
    EpubContents contents_;
    std::unordered_map<std::string, std::size_t> index_; // path to position in the records
    std::int64_t textTotal_ = 0;
    std::int64_t stagingTotal_ = 0;
};
