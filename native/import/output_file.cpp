#include "output_file.h"

#include "system_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

} // namespace

OutputFile OutputFile::replacePrivate(const std::filesystem::path &path)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), kCreateFlags, 0600);
    if (fd < 0) {
        throwSystemError("Could not create " + path.string());
    }
    // The process umask may only narrow the mode; the fchmod makes it exactly owner-only.
    ::fchmod(fd, 0600);
    return OutputFile(fd, path.string());
}

OutputFile OutputFile::createNew(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), kCreateFlags, 0666);
    if (fd < 0) {
        throwSystemError("Could not create " + path.string());
    }
    return OutputFile(fd, path.string());
}

OutputFile::OutputFile(int fd, std::string name)
    : fd_(fd)
    , name_(std::move(name))
{}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , name_(std::move(other.name_))
{}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void OutputFile::write(const char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t done = ::write(fd_, bytes, count);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("Could not write " + name_);
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}
