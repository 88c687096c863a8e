#include "staging_lease.h"

#include "system_failure.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Goes on past a stage it cannot remove; failure keeps the first reason.
int removeEveryStage(const std::filesystem::path &stagingRoot, std::error_code &failure)
{
    int removed = 0;
    std::filesystem::directory_iterator entries(stagingRoot, failure);
    for (; !failure && entries != std::filesystem::directory_iterator(); ++entries) {
        std::error_code error;
        std::filesystem::remove_all(entries->path(), error);
        if (error && !failure)
            failure = error;
        removed += error ? 0 : 1;
    }
    return removed;
}

} // namespace

StagingLease::~StagingLease()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int StagingLease::acquire(const std::filesystem::path &stagingRoot)
{
    std::filesystem::create_directories(stagingRoot);
    const int fd = ::open(stagingRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwSystemError("Could not open " + stagingRoot.string());
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    const bool alone = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (!alone && errno != EWOULDBLOCK)
        throwSystemError("Could not lock " + stagingRoot.string());
    std::error_code failure;
    const int removed = alone ? removeEveryStage(stagingRoot, failure) : 0;
    // Shared from here on, also after a failed removal: other processes may stage beside this
    // one, none may clear.
    if (::flock(fd_, LOCK_SH) != 0)
        throwSystemError("Could not lock " + stagingRoot.string());
    if (failure)
        throw std::system_error(failure,
                                "Could not remove a left stage in " + stagingRoot.string());
    return removed;
}
