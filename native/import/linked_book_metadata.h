#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the library shows of a book that stays in a linked folder, read straight from the file:
// title, author, version, page count, sound content and a small cover written beside the
// linked library. Reads only the few archive entries it needs, each capped; a cover or
// navigation document that cannot be used is skipped, never fatal.
class LinkedBookMetadata
{
public:
    static constexpr std::int64_t kDocumentLimit = 2'097'152;
    static constexpr std::int64_t kPictureLimit = 16'777'216;
    static constexpr std::int64_t kSvgLimit = 98'304;
    static constexpr std::int64_t kJpegLimit = 98'304;
    static constexpr std::int64_t kBytesPerPage = 2'400;

    // The metadata map of the book at `source`, whose name is `fileName` (it decides the
    // format). A cover goes to `coverPath` (a ".jpg" path), or beside it as ".svg". Fails with
    // ImportError, the archive reader's errors or a system error.
    static QJsonObject read(const std::filesystem::path &source, const QString &fileName,
                            const QString &coverPath);

    // The archive path that `href`, found in the document at archive path `base`, names; none
    // for an empty, absolute or schemed reference, or one that leaves the archive.
    static std::optional<std::string> resolve(std::string_view href, std::string_view base);

    // Whether `bytes` (the entry at `path`) may be kept as an SVG cover as they are: small,
    // UTF-8, an svg element, and nothing that runs or reaches outside.
    static bool isSafeSvg(const std::string &path, const std::string &bytes);
};
