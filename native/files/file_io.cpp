#include "file_io.h"

#include "path_bytes.h"
#include "reader_file_error.h"
#include "resolved_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <utility>

namespace fileio {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

QByteArray native(const QString &path)
{
    return pathbytes::bytes(path);
}

[[noreturn]] void fail(int code = errno)
{
    throw ReaderFileError::system(code);
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
        if (fd_ < 0)
            fail();
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {}
    Descriptor &operator=(Descriptor &&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct stat fstatRegular(const Descriptor &file)
{
    struct stat info
    {
    };
    if (::fstat(file.get(), &info) != 0)
        fail();
    if (!S_ISREG(info.st_mode))
        throw ReaderFileError::failure();
    return info;
}

// Clears O_NONBLOCK once the descriptor is known to be a regular file.
void makeBlocking(const Descriptor &file)
{
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail();
}

Descriptor openRegular(const QString &path, int flags)
{
    Descriptor file(::open(native(path).constData(), flags));
    fstatRegular(file);
    makeBlocking(file);
    return file;
}

void writeAll(const Descriptor &file, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(file.get(), data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
        data += written;
        size -= written;
    }
}

qint64 readInto(const Descriptor &file, char *data, qint64 size, qint64 offset)
{
    qint64 total = 0;
    while (total < size) {
        const ssize_t got =
            ::pread(file.get(), data + total, static_cast<size_t>(size - total), offset + total);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

void copyFile(const QString &from, const QString &to)
{
    const Descriptor source = openRegular(from, kReadFlags);
    Descriptor target(
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    std::array<char, 1 << 16> buffer{};
    qint64 offset = 0;
    for (;;) {
        const qint64 got = readInto(source, buffer.data(), buffer.size(), offset);
        if (got == 0)
            break;
        writeAll(target, buffer.data(), got);
        offset += got;
    }
    if (::close(target.release()) != 0)
        fail();
}

void copyTree(const QString &from, const QString &to)
{
    const struct stat info = [&] {
        struct stat result
        {
        };
        if (::lstat(native(from).constData(), &result) != 0)
            fail();
        return result;
    }();
    if (S_ISLNK(info.st_mode)) {
        std::array<char, 4096> target{};
        const ssize_t size = ::readlink(native(from).constData(), target.data(), target.size());
        if (size < 0 || static_cast<size_t>(size) >= target.size())
            fail(size < 0 ? errno : ENAMETOOLONG);
        if (::symlink(QByteArray(target.data(), size).constData(), native(to).constData()) != 0)
            fail();
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(native(to).constData(), info.st_mode & 07777) != 0)
            fail();
        for (const QString &name : list(from))
            copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to);
    } else {
        throw ReaderFileError::failure(); // FIFOs, sockets and devices are never read
    }
}

} // namespace

struct stat statOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(native(path).constData(), &info) != 0)
        fail();
    return info;
}

QByteArray readRegular(const QString &path, qint64 limit)
{
    const Descriptor file = openRegular(path, kReadFlags);
    const struct stat info = fstatRegular(file);
    if (info.st_size > limit)
        throw ReaderFileError::failure();
    QByteArray bytes(info.st_size, Qt::Uninitialized);
    bytes.resize(readInto(file, bytes.data(), bytes.size(), 0));
    return bytes;
}

QByteArray readRange(const QString &path, qint64 offset, qint64 length)
{
    const Descriptor file = openRegular(path, kReadFlags);
    const struct stat info = fstatRegular(file);
    if (offset >= info.st_size)
        return {};
    QByteArray bytes(std::min(length, info.st_size - offset), Qt::Uninitialized);
    bytes.resize(readInto(file, bytes.data(), bytes.size(), offset));
    return bytes;
}

void writeAtomically(const QString &path, const QByteArray &bytes, const QString &temporaryFolder)
{
    QByteArray temporary = temporaryFolder.isEmpty() ? native(path) + ".XXXXXX"
                                                     : native(temporaryFolder) + "/write-XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    try {
        writeAll(file, bytes.constData(), bytes.size());
        if (::fsync(file.get()) != 0 || ::close(file.release()) != 0)
            fail();
        if (::rename(temporary.constData(), native(path).constData()) != 0)
            fail();
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    // The rename is only kept across a crash once the folder that names the file is synced.
    const QString parent = parentOf(path);
    const Descriptor folder(::open(parent.isEmpty() ? "/" : native(parent).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::fsync(folder.get()) != 0)
        fail();
}

bool appendExisting(const QString &path, const QByteArray &bytes)
{
    const int fd =
        ::open(native(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return false;
    const Descriptor file(fd);
    fstatRegular(file);
    makeBlocking(file);
    writeAll(file, bytes.constData(), bytes.size());
    if (::fsync(file.get()) != 0)
        fail();
    return true;
}

void makeFolder(const QString &path, bool withParents)
{
    if (withParents) {
        struct stat info
        {
        };
        if (::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return;
        const QString parent = parentOf(path);
        if (!parent.isEmpty())
            makeFolder(parent, true);
    }
    if (::mkdir(native(path).constData(), 0777) != 0 && !(withParents && errno == EEXIST))
        fail();
}

QStringList list(const QString &path)
{
    const int fd = ::open(native(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail();
    DIR *folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int code = errno;
        ::close(fd);
        fail(code);
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> owner(folder, &::closedir);
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << pathbytes::text(name);
        errno = 0;
    }
    if (errno != 0)
        fail();
    return names;
}

void removeItem(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(native(path).constData(), &info) != 0)
        fail();
    if (S_ISDIR(info.st_mode)) {
        for (const QString &name : list(path))
            removeItem(path + QLatin1Char('/') + name);
        if (::rmdir(native(path).constData()) != 0)
            fail();
        return;
    }
    if (::unlink(native(path).constData()) != 0)
        fail();
}

void removeEmptyFolder(const QString &path)
{
    if (!list(path).isEmpty())
        fail(ENOTEMPTY);
    if (::rmdir(native(path).constData()) != 0)
        fail();
}

void copyItem(const QString &from, const QString &to)
{
    if (to == from || to.startsWith(from + QLatin1Char('/')))
        throw ReaderFileError::failure(); // a folder into itself would never end
    struct stat info
    {
    };
    if (::lstat(native(to).constData(), &info) == 0)
        fail(EEXIST);
    try {
        copyTree(from, to);
    } catch (...) {
        // No half copy is left behind; the copy's own failure is the one reported.
        try {
            removeItem(to);
        } catch (const ReaderFileError &) {
        }
        throw;
    }
}

void moveItem(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return;
    if (errno != EXDEV)
        fail();
    copyItem(from, to);
    removeItem(from);
}

} // namespace fileio
