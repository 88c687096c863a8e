#include "read_only_file.h"

#include "import_error.h"
#include "system_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path &path)
    : name_(path.string())
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throwSystemError("Could not open " + name_);
    }
    struct stat status
    {
    };
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        throwSystemError("Could not read " + name_, error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        throwSystemError(name_ + " is not a regular file", EINVAL);
    }
}

ReadOnlyFile::~ReadOnlyFile()
{
    ::close(fd_);
}

std::int64_t ReadOnlyFile::size() const
{
    struct stat status
    {
    };
    if (::fstat(fd_, &status) != 0) {
        throwSystemError("Could not read " + name_);
    }
    return status.st_size;
}

void ReadOnlyFile::seek(std::int64_t offset)
{
    if (::lseek(fd_, offset, SEEK_SET) < 0) {
        throwSystemError("Could not seek in " + name_);
    }
}

std::size_t ReadOnlyFile::readSome(char *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throwSystemError("Could not read " + name_);
        }
    }
}

std::string ReadOnlyFile::readExact(std::int64_t count)
{
    if (count <= 0) {
        return {};
    }
    std::string bytes = readUpTo(static_cast<std::size_t>(count));
    if (bytes.size() < static_cast<std::size_t>(count)) {
        throw ImportError("EPUB ended unexpectedly");
    }
    return bytes;
}

std::string ReadOnlyFile::readUpTo(std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t held = 0;
    while (held < count) {
        const std::size_t got = readSome(bytes.data() + held, count - held);
        if (got == 0) {
            break;
        }
        held += got;
    }
    bytes.resize(held);
    return bytes;
}
