#include "folder_scan.h"

#include "path_bytes.h"
#include "reader_book_formats.h"
#include "resolved_path.h"

#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The message of the runtime's reply is chosen by the service; this one is for logs and tests.
[[noreturn]] void fail(const char *what)
{
    throw FolderScan::Failure(what);
}

// Of the path's bytes: two names that differ only in bytes that are no UTF-8 are two books.
QString entryId(const QString &path)
{
    return QStringLiteral("linked-") +
           QString::fromLatin1(
               QCryptographicHash::hash(pathbytes::bytes(path), QCryptographicHash::Sha256)
                   .toHex());
}

constexpr int kBookFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

// Opens `relative` below the folder `root` with `flags` without following any link: each folder
// on the way is opened on its own with O_NOFOLLOW, and a component that leaves the folder ("..",
// an absolute path) is refused as a link would be. Answers -1 with errno set on failure.
int openBeneath(int root, const QByteArray &relative, int flags)
{
    const QList<QByteArray> parts = relative.split('/');
    const bool leaves = relative.startsWith('/') ||
                        std::any_of(parts.begin(), parts.end(), [](const QByteArray &part) {
                            return part.isEmpty() || part == "." || part == "..";
                        });
    if (leaves) {
        errno = EXDEV;
        return -1;
    }
    int folder = root;
    for (qsizetype index = 0; index + 1 < parts.size(); ++index) {
        const char *name = parts[index].constData();
        const int next = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        // A link where a folder should be gives ENOTDIR: it is refused as a link.
        struct stat status
        {
        };
        if (next < 0 && saved == ENOTDIR &&
            ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            saved = ELOOP;
        if (folder != root)
            ::close(folder);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        folder = next;
    }
    const int fd = ::openat(folder, parts.last().constData(), flags);
    const int saved = errno;
    if (folder != root)
        ::close(folder);
    errno = saved;
    return fd;
}

qint64 integerOf(const QJsonObject &entry, const char *key)
{
    return entry.value(QLatin1String(key)).toInteger();
}

} // namespace

FolderScan::FolderScan(const QString &root, QString folderId)
    : root_(root)
    , folderId_(std::move(folderId))
{
    rootFd_ = ::open(pathbytes::bytes(root).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (rootFd_ < 0)
        fail("the folder cannot be opened");
    const int listed = ::dup(rootFd_);
    DIR *stream = listed < 0 ? nullptr : ::fdopendir(listed);
    if (stream == nullptr) {
        if (listed >= 0)
            ::close(listed);
        ::close(rootFd_);
        fail("the folder cannot be listed");
    }
    levels_.push_back({listed, stream, QString(), 1});
}

FolderScan::~FolderScan()
{
    stop();
    ::close(rootFd_);
}

void FolderScan::stop()
{
    for (const Level &level : levels_)
        ::closedir(static_cast<DIR *>(level.stream));
    levels_.clear();
}

void FolderScan::descend(const Level &parent, const char *name, const QString &relative, int depth,
                         Batch &batch)
{
    const int fd =
        ::openat(parent.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    DIR *stream = fd < 0 ? nullptr : ::fdopendir(fd);
    if (stream == nullptr) {
        if (fd >= 0)
            ::close(fd);
        // One closed subfolder (a drive's root-only "lost+found") must not keep the rest of the
        // folder from being scanned: it is passed by and named, and its books are not missing.
        batch.unreadable.push_back({{"relativePath", pathbytes::shown(relative)},
                                    {"uri", fileUrlText(root_ + QLatin1Char('/') + relative)}});
        return;
    }
    levels_.push_back({fd, stream, relative, depth});
}

bool FolderScan::step(Batch &batch, std::map<QString, Found> &found)
{
    while (!levels_.empty()) {
        errno = 0;
        const dirent *item = ::readdir(static_cast<DIR *>(levels_.back().stream));
        if (item == nullptr) {
            if (errno != 0) {
                failed_ = true;
                stop();
                return false;
            }
            ::closedir(static_cast<DIR *>(levels_.back().stream));
            levels_.pop_back();
            continue;
        }
        const char *name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (++examined_ > kItemsPerScan)
            fail("the scan passed its item limit");
        ++examinedThisCall_;
        // Hidden items count as examined; a hidden folder's contents are never visited.
        if (name[0] == '.')
            return true;
        const Level level = levels_.back();
        struct stat status
        {
        };
        if (::fstatat(level.fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            fail("an item of the folder cannot be read");
        if (S_ISLNK(status.st_mode))
            return true;
        if (level.depth > kDeepestLevel)
            fail("the folder is nested too deeply");
        const QString fileName = pathbytes::text(QByteArray(name));
        const QString relative =
            level.relative.isEmpty() ? fileName : level.relative + QLatin1Char('/') + fileName;
        if (S_ISDIR(status.st_mode)) {
            descend(level, name, relative, level.depth + 1, batch);
            return true;
        }
        if (!S_ISREG(status.st_mode) || !ReaderBookFormats::sourceFormat(fileName))
            return true;
        const QString path = root_ + QLatin1Char('/') + relative;
        // The address and the id say the name's bytes; the names are for people to read.
        const QJsonObject entry{{"id", entryId(path)},
                                {"folderId", folderId_},
                                {"sourceUri", fileUrlText(path)},
                                {"fileName", pathbytes::shown(fileName)},
                                {"relativePath", pathbytes::shown(relative)},
                                {"size", static_cast<qint64>(status.st_size)},
                                {"modifiedAt", static_cast<qint64>(modifiedMilliseconds(status))}};
        found[entry.value("id").toString()] = {entry, relative};
        batch.files.push_back(entry);
        return true;
    }
    return false;
}

FolderScan::Listing FolderScan::walk()
{
    Listing listing;
    examinedThisCall_ = 0;
    try {
        while (static_cast<int>(listing.batch.files.size()) < kFilesPerBatch &&
               examinedThisCall_ < kItemsPerBatch) {
            if (!step(listing.batch, listing.found)) {
                listing.batch.done = true;
                break;
            }
        }
        if (failed_)
            fail("the folder could not be listed to its end");
    } catch (const Failure &failure) {
        listing.failure = failure.what();
    }
    done_ = listing.batch.done;
    return listing;
}

void FolderScan::recheck(Listing &listing) const
{
    std::vector<QJsonObject> files;
    for (QJsonObject entry : listing.batch.files) {
        const auto found = listing.found.find(entry.value("id").toString());
        const int fd = openBelow(found->second.relative, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        struct stat status
        {
        };
        const bool read = fd >= 0 && ::fstat(fd, &status) == 0;
        if (fd >= 0)
            ::close(fd);
        // Gone, or reached through a link now: the walk would not meet it as a book file.
        const bool gone =
            fd < 0 && (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV);
        if (gone || (read && !S_ISREG(status.st_mode))) {
            listing.found.erase(found);
            continue;
        }
        if (!read) {
            listing.failure = "an item of the folder cannot be read";
            return;
        }
        entry.insert("size", static_cast<qint64>(status.st_size));
        entry.insert("modifiedAt", static_cast<qint64>(modifiedMilliseconds(status)));
        found->second.entry = entry;
        files.push_back(entry);
    }
    listing.batch.files = std::move(files);
}

FolderScan::Batch FolderScan::nextBatch(bool recheck)
{
    Listing listing = ahead_ ? *std::exchange(ahead_, std::nullopt) : walk();
    if (recheck && !listing.failure)
        this->recheck(listing);
    // Entries recorded before a failure stay: their files can still be read until the next call.
    batch_ = std::move(listing.found);
    if (listing.failure)
        fail(listing.failure->c_str());
    return std::move(listing.batch);
}

const FolderScan::Batch *FolderScan::walkAhead()
{
    if (done_ || ahead_)
        return nullptr;
    ahead_ = walk();
    return ahead_->failure ? nullptr : &ahead_->batch;
}

std::optional<QJsonObject> FolderScan::entry(const QString &id) const
{
    const auto found = batch_.find(id);
    return found == batch_.end() ? std::nullopt : std::optional<QJsonObject>(found->second.entry);
}

std::optional<QString> FolderScan::relativePath(const QString &id) const
{
    const auto found = batch_.find(id);
    return found == batch_.end() ? std::nullopt : std::optional<QString>(found->second.relative);
}

int FolderScan::openBelow(const QString &relativePath, int flags) const
{
    const QByteArray relative = pathbytes::bytes(relativePath);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // glibc has no wrapper for this call.
    const int fd =
        static_cast<int>(::syscall(SYS_openat2, rootFd_, relative.constData(), &how, sizeof(how)));
    // Refused by an older kernel or a seccomp filter (containers, sandboxes): the same rules,
    // one component at a time.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        return openBeneath(rootFd_, relative, flags);
    return fd;
}

int FolderScan::open(const QString &relativePath) const
{
    const int fd = openBelow(relativePath, kBookFlags);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV)
            throw Outside("the book is reached through a link");
        fail("the book cannot be opened");
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fail("the book is not a regular file");
    }
    return fd;
}

bool FolderScan::matches(int fd, const QJsonObject &entry)
{
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return false;
    const qint64 size = integerOf(entry, "size");
    const qint64 modifiedAt = integerOf(entry, "modifiedAt");
    return (size == 0 || status.st_size == size) &&
           (modifiedAt == 0 || modifiedMilliseconds(status) == modifiedAt);
}

std::int64_t FolderScan::modifiedMilliseconds(const struct stat &status)
{
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 +
           status.st_mtim.tv_nsec / 1'000'000;
}
