#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path rules for names inside an archive: percent-decoded, backslashes as separators, "." and
// ".." resolved without ever climbing above the archive root.
class ArchivePath
{
public:
    // The normalised path, or ImportError "EPUB contains an unsafe path".
    static std::string normalize(std::string_view text);

    // Decodes, splits and walks a path; none when decoding fails, a NUL appears after decoding,
    // ".." climbs above the root or nothing is left. A leading "/" is not checked here.
    static std::optional<std::string> resolve(std::string_view text);

    // Percent-decoding in which "+" stays "+"; none for a bad escape or bytes that are not UTF-8.
    static std::optional<std::string> percentDecode(std::string_view text);
};
