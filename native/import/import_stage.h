#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The folder of one preparation: "<DATA>/tessik-reader-books/.staging/<stage id>/", holding the
// staged source, the extracted "assets/" and later "thumbnail.jpg".
class ImportStage
{
public:
    // The folder that holds the stages of the DATA root of one account scope.
    static std::filesystem::path stagingRoot(const std::filesystem::path &dataRoot)
    {
        return dataRoot / "tessik-reader-books" / ".staging";
    }
    // Creates a new, empty stage with a fresh lower-case UUID below stagingRoot (the
    // ".staging" folder, created as needed). Failures are system errors.
    static ImportStage create(const std::filesystem::path &stagingRoot);
    // The stage of an id named in a request: a UUID in either case, looked up in lower case
    // (stages are created so). None when the text is not a UUID.
    static std::optional<ImportStage> find(const std::filesystem::path &stagingRoot,
                                           std::string_view id);

    const std::string &id() const { return id_; }
    const std::filesystem::path &folder() const { return folder_; }
    std::filesystem::path assets() const { return folder_ / "assets"; }
    std::filesystem::path source(const std::string &format) const
    {
        return folder_ / ("source." + format);
    }

private:
    ImportStage(std::string id, std::filesystem::path folder);

    std::string id_;
    std::filesystem::path folder_;
};
