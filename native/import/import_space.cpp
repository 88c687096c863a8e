#include "import_space.h"

#include "import_error.h"
#include "system_failure.h"

#include <sys/statvfs.h>

ImportSpace::ImportSpace(FreeBytesQuery query)
    : query_(std::move(query))
{}

ImportSpace ImportSpace::onFileSystemOf(std::filesystem::path folder)
{
    return ImportSpace([folder = std::move(folder)]() -> std::optional<std::int64_t> {
        struct statvfs status
        {
        };
        if (::statvfs(folder.c_str(), &status) != 0) {
            throwSystemError("Could not read the free space of " + folder.string());
        }
        // Space that an unprivileged process may use, as the import runs as the user.
        return static_cast<std::int64_t>(status.f_bavail) *
               static_cast<std::int64_t>(status.f_frsize);
    });
}

void ImportSpace::ensureAvailable(std::int64_t bytes) const
{
    const auto free = query_();
    if (!free || *free >= bytes) {
        return;
    }
    constexpr std::int64_t kMiB = 1'048'576;
    const std::int64_t mebibytes = (bytes + kMiB - 1) / kMiB;
    throw ImportError(
        "There is not enough free device storage to import this book. Free at least " +
        std::to_string(mebibytes) + " MiB and try again.");
}
