#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path rules for names inside an archive: backslashes as separators, "." and ".." resolved
// without ever climbing above the archive root. Entry names are taken as the archive stores them
// ("100%.xhtml" is a file of that name); only the package's references, which are URLs, are
// percent-decoded.
class ArchivePath
{
public:
    // The normalised entry name, or ImportError "EPUB contains an unsafe path" when it is empty,
    // starts with "/", holds a NUL, climbs above the root or leaves nothing.
    static std::string normalize(std::string_view name);

    // The entry that `href`, a relative URL, names from the folder `base` (an entry path, empty
    // for the root): percent-decoded, then walked from `base`. None when it starts with "/",
    // decoding fails, the bytes are not UTF-8 or hold a NUL, ".." climbs above the root or
    // nothing is left.
    static std::optional<std::string> resolve(std::string_view base, std::string_view href);
};
