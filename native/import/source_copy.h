#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Copies a book source into its stage and hashes exactly the bytes that were copied.
class SourceCopy
{
public:
    static constexpr std::size_t kChunk = 131'072;

    struct Result
    {
        std::int64_t byteCount = 0;
        std::string hash; // SHA-256, 64 lower-case hexadecimal digits
    };

    // The target is created anew (0600, never through a link); more than limit bytes fail with
    // ImportError "Book exceeds its source size limit".
    static Result copyAndHash(const std::filesystem::path &source,
                              const std::filesystem::path &target, std::int64_t limit);
};
