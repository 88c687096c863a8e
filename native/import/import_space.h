#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// The free-space check of the import. The query is injected so tests can run out of space;
// in the service it measures the file system that holds the DATA folder, where stages live.
class ImportSpace
{
public:
    // Free bytes, or none when the file system does not say.
    using FreeBytesQuery = std::function<std::optional<std::int64_t>()>;

    explicit ImportSpace(FreeBytesQuery query);
    // Measures the file system that holds folder; its failures are system errors.
    static ImportSpace onFileSystemOf(std::filesystem::path folder);

    // Returns when at least bytes are free or nothing can be known; else ImportError.
    void ensureAvailable(std::int64_t bytes) const;

private:
    FreeBytesQuery query_;
};
