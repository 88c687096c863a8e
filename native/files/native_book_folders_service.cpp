#include "native_book_folders_service.h"

#include "file_io.h"
#include "folder_bookmark.h"
#include "linked_book_metadata.h"
#include "path_bytes.h"
#include "platform/sha256.h"
#include "reader_account_storage.h"
#include "reader_book_formats.h"
#include "reader_bridge_context.h"
#include "reader_file_error.h"
#include "reader_folder_access.h"
#include "reader_picker.h"
#include "resolved_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QUuid>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Scanning is background work: it yields to the interface and to reading.
constexpr int kUtilityNice = 5;
constexpr std::size_t kHashChunk = 131'072;
constexpr qint64 kMaxCatalogBytes = 268'435'456;

const QString kListUnreadable = QStringLiteral("Selected book folders could not be read.");
const QString kNotInBatch = QStringLiteral("Book is outside the current scan batch.");
const QString kHashFailed =
    QStringLiteral("Book identity could not be verified. Refresh to try again.");
const QString kMetadataFailed = QStringLiteral("Book metadata could not be read.");
const QString kCatalogUnreadable = QStringLiteral("The linked book catalog could not be read.");
const QString kInvalidThumbnail = QStringLiteral("Invalid thumbnail.");
const QString kClosed = QStringLiteral("The book folders were closed.");
const QString kScanEnded = QStringLiteral("Folder scan is no longer active.");
const QString kInterrupted =
    QStringLiteral("The folder scan was interrupted. Existing books have been kept.");
// A batch walked ahead is answered as it was walked only this soon after: a page that asks
// later, or a scan that did anything else meanwhile, gets its files looked at again.
constexpr std::chrono::milliseconds kFreshFor{100};

struct Folder
{
    QString id;
    QByteArray bookmark;
    QString name;
    QString location;
};

// A failure whose text completes the service's own message.
class ListError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::optional<QString> textOption(const ReaderCall &call, const char *key)
{
    const QJsonValue value = call.options().value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::vector<Folder> storedFolders(const std::optional<QString> &scope)
{
    const QVariant stored = QSettings().value(ReaderFolderAccess::foldersKey(scope));
    if (!stored.isValid() || stored.typeId() != QMetaType::QByteArray)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw ListError("The stored folder list is damaged.");
    std::vector<Folder> folders;
    for (const QJsonValue &element : document.array()) {
        const QJsonObject folder = element.toObject();
        const QJsonValue id = folder.value("id");
        const QJsonValue name = folder.value("name");
        const QJsonValue location = folder.value("location");
        const QJsonValue bookmark = folder.value("bookmark");
        auto bytes = QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!id.isString() || !name.isString() || !location.isString() || !bookmark.isString() ||
            !bytes)
            throw ListError("The stored folder list is damaged.");
        folders.push_back({id.toString(), *bytes, name.toString(), location.toString()});
    }
    return folders;
}

void save(const std::optional<QString> &scope, const std::vector<Folder> &folders)
{
    QJsonArray array;
    for (const Folder &folder : folders) {
        array.append(QJsonObject{{"id", folder.id},
                                 {"bookmark", QString::fromLatin1(folder.bookmark.toBase64())},
                                 {"name", folder.name},
                                 {"location", folder.location}});
    }
    QSettings settings;
    settings.setValue(ReaderFolderAccess::foldersKey(scope),
                      QJsonDocument(array).toJson(QJsonDocument::Compact));
    settings.sync();
}

std::optional<FolderBookmark::Resolved> resolvedBookmark(const QByteArray &bookmark)
{
    try {
        return FolderBookmark::resolve(bookmark);
    } catch (const ReaderFileError &) {
        return std::nullopt;
    }
}

// The folder a bookmark still names; none when it is gone, no folder, or another folder now
// stands at its path (the one the user chose was moved or renamed away).
std::optional<QString> resolvedFolder(const QByteArray &bookmark)
{
    const std::optional<FolderBookmark::Resolved> resolved = resolvedBookmark(bookmark);
    if (!resolved || resolved->stale || !resolved->isFolder)
        return std::nullopt;
    return resolved->path;
}

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A folder's name as the list shows it; a byte of its name that is no UTF-8 shows as U+FFFD.
QString shownName(const QString &path)
{
    return pathbytes::shown(lastComponent(path));
}

QJsonArray folderList(const std::optional<QString> &scope)
{
    QJsonArray entries;
    for (const Folder &folder : storedFolders(scope)) {
        const std::optional<QString> path = resolvedFolder(folder.bookmark);
        entries.append(QJsonObject{{"id", folder.id},
                                   {"name", path ? shownName(*path) : folder.name},
                                   {"location", path ? shownName(*path) : folder.location},
                                   {"available", path.has_value()}});
    }
    return entries;
}

QString coversFolder(const std::optional<QString> &scope)
{
    return NativeBookFoldersService::libraryFolder(scope) + QStringLiteral("/covers");
}

QString catalogPath(const std::optional<QString> &scope)
{
    return NativeBookFoldersService::libraryFolder(scope) + QStringLiteral("/catalog.json");
}

bool exists(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(pathbytes::bytes(path).constData(), &status) == 0;
}

// Covers named by an older path (another account folder, an earlier install) are found again
// by name in this scope's covers folder.
QJsonArray repointedBooks(const QJsonArray &books, const std::optional<QString> &scope)
{
    QJsonArray result;
    for (const QJsonValue &value : books) {
        QJsonObject book = value.toObject();
        const QJsonValue uri = book.value("thumbnailUri");
        const std::optional<QString> path =
            uri.isString() ? fileUrlPath(uri.toString()) : std::nullopt;
        if (path) {
            const QString current = coversFolder(scope) + QLatin1Char('/') + lastComponent(*path);
            if (exists(current)) {
                book.insert("thumbnailUri", fileUrlText(current));
            } else {
                book.insert("thumbnailUri", QJsonValue());
                book.insert("metadataWarning", true);
            }
        }
        result.append(book);
    }
    return result;
}

QJsonObject loadedCatalog(const std::optional<QString> &scope)
{
    const QString path = catalogPath(scope);
    if (!exists(path))
        return {{"json", QJsonValue()}};
    QJsonParseError error{};
    QJsonDocument document =
        QJsonDocument::fromJson(fileio::readRegular(path, kMaxCatalogBytes), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("the catalog is no JSON object");
    QJsonObject catalog = document.object();
    const QJsonValue books = catalog.value("books");
    const QJsonArray array = books.toArray();
    const bool allObjects =
        books.isArray() && std::all_of(array.begin(), array.end(),
                                       [](const QJsonValue &book) { return book.isObject(); });
    if (allObjects)
        catalog.insert("books", repointedBooks(array, scope));
    return {{"json", QString::fromUtf8(QJsonDocument(catalog).toJson(QJsonDocument::Compact))}};
}

// Closes the descriptor on every path out of a read.
class OpenBook
{
public:
    explicit OpenBook(int fd)
        : fd_(fd)
    {}
    ~OpenBook() { ::close(fd_); }
    OpenBook(const OpenBook &) = delete;
    OpenBook &operator=(const OpenBook &) = delete;
    int fd() const { return fd_; }
    // The same file again by its descriptor, for readers that open files by name.
    std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Stops between reads once `closed` is set: a closing window does not wait for a large book.
QString hashOf(const OpenBook &book, const QJsonObject &entry, const std::atomic<bool> &closed)
{
    if (!FolderScan::matches(book.fd(), entry))
        throw FolderScan::Failure("the book changed after the scan");
    const qint64 limit = ReaderBookFormats::sourceLimit(entry.value("fileName").toString());
    ::posix_fadvise(book.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    std::vector<char> chunk(kHashChunk);
    qint64 total = 0;
    for (;;) {
        if (closed)
            throw FolderScan::Failure("the book folders were closed");
        const ssize_t got = ::read(book.fd(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FolderScan::Failure("the book cannot be read");
        if (got == 0)
            break;
        total += got;
        if (total > limit)
            throw FolderScan::Failure("the book exceeds its size limit");
        digest.update(chunk.data(), static_cast<std::size_t>(got));
    }
    const qint64 size = entry.value("size").toInteger();
    if ((size != 0 && size != total) || !FolderScan::matches(book.fd(), entry))
        throw FolderScan::Failure("the book changed while it was read");
    return QString::fromStdString(digest.hexDigest());
}

QJsonObject batchAnswer(const FolderScan::Batch &batch)
{
    QJsonArray files;
    for (const QJsonObject &file : batch.files)
        files.append(file);
    QJsonArray unreadable;
    for (const QJsonObject &folder : batch.unreadable)
        unreadable.append(folder);
    return {{"files", files}, {"unreadableFolders", unreadable}, {"done", batch.done}};
}

} // namespace

struct NativeBookFoldersService::ScanState
{
    using Clock = std::chrono::steady_clock;

    // A scan's next batch, walked while the page worked on the one before, for the window's
    // thread to answer without waiting for the scan queue.
    struct Ready
    {
        QJsonObject answer;
        QString folderId;
        Clock::time_point walked;
    };

    // Touched only on the scan queue.
    std::map<QString, std::unique_ptr<FolderScan>> scans;
    std::mutex readyLock;
    // By scan id, under readyLock: the batch offered, and the batch requests left to the queue.
    std::map<QString, Ready> ready;
    std::map<QString, int> queued;
    // Set when the service ends: work still queued answers at once, a hash stops between reads.
    std::atomic<bool> closed = false;

    // Answers the call when the service has ended; true then.
    bool refused(const ReaderCall &call) const
    {
        if (closed)
            call.reject(kClosed);
        return closed;
    }

    // The scan the call's "scanId" names; answers the call with `missing` when there is none.
    FolderScan *scanOf(const ReaderCall &call, const QString &missing)
    {
        const auto found = scans.find(textOption(call, "scanId").value_or(QString()));
        if (found != scans.end())
            return found->second.get();
        call.reject(missing);
        return nullptr;
    }

    // On the scan queue: walks the scan's next batch and offers it to the window's thread.
    void walkAhead(const QString &scanId, FolderScan &scan)
    {
        const FolderScan::Batch *next = scan.walkAhead();
        if (next == nullptr)
            return;
        const std::lock_guard lock(readyLock);
        ready[scanId] = {batchAnswer(*next), scan.folderId(), Clock::now()};
    }

    // On the window's thread: the answer offered for the scan while it is fresh and no earlier
    // request of the scan waits on the queue. One taken is no longer offered; one no longer
    // fresh is withdrawn. Without an answer the request is counted as left to the queue until
    // `served`, so that no later one is answered before it.
    std::optional<QJsonObject> takeFresh(const QString &scanId)
    {
        const std::lock_guard lock(readyLock);
        std::optional<QJsonObject> answer;
        const auto found = ready.find(scanId);
        if (found != ready.end()) {
            if (!closed && !queued.contains(scanId) &&
                Clock::now() - found->second.walked <= kFreshFor)
                answer = std::move(found->second.answer);
            ready.erase(found);
        }
        if (!answer)
            ++queued[scanId];
        return answer;
    }

    // On the scan queue, as a request left to it starts.
    void served(const QString &scanId)
    {
        const std::lock_guard lock(readyLock);
        if (--queued[scanId] <= 0)
            queued.erase(scanId);
    }

    template<typename Matches> void withdraw(Matches matches)
    {
        const std::lock_guard lock(readyLock);
        std::erase_if(ready, [&](const auto &offered) {
            return matches(offered.first, offered.second.folderId);
        });
    }

    void withdrawScan(const QString &scanId)
    {
        withdraw([&](const QString &id, const QString &) { return id == scanId; });
    }
};

NativeBookFoldersService::NativeBookFoldersService()
    : state_(std::make_shared<ScanState>())
    , scanner_(std::make_unique<SerialQueue>(
          QStringLiteral("com.corvanto.tessikreader.ios.folder-scan")))
{
    scanner_->async(
        [] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice); });
}

NativeBookFoldersService::~NativeBookFoldersService()
{
    // A panel still showing can no longer reach this service; its request is still answered.
    if (pendingPickerCall_)
        pendingPickerCall_->resolve({{"cancelled", true}, {"folders", QJsonArray()}});
    state_->closed = true;
    state_->withdraw([](const QString &, const QString &) { return true; });
    // The open scans go with the queue's last work, on its own thread.
    scanner_->async([state = state_] { state->scans.clear(); });
    SerialQueue::release(std::move(scanner_));
}

QString NativeBookFoldersService::libraryFolder(const std::optional<QString> &scope)
{
    return ReaderAccountStorage::root(ReaderAccountStorage::Directory::Documents, scope) +
           QStringLiteral("/tessik-reader-linked-library");
}

void NativeBookFoldersService::listFolders(const ReaderCall &call)
{
    scanner_->async([call, scope = accountNamespace()] {
        try {
            call.resolve({{"folders", folderList(scope)}});
        } catch (const ListError &) {
            call.reject(kListUnreadable);
        }
    });
}

void NativeBookFoldersService::pickFolder(const ReaderCall &call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = QPointer<NativeBookFoldersService>(this), call] {
            if (self)
                self->showPicker(call);
            else
                call.reject(QStringLiteral("The folder picker is unavailable."));
        },
        Qt::QueuedConnection);
}

void NativeBookFoldersService::showPicker(const ReaderCall &call)
{
    if (pendingPickerCall_) {
        call.reject(QStringLiteral("A folder picker is already open."));
        return;
    }
    if (!bridge() || bridge()->viewController() == nullptr) {
        call.reject(QStringLiteral("The folder picker is unavailable."));
        return;
    }
    pendingPickerCall_ = call;
    ReaderPicker::open(*bridge(), ReaderPicker::Mode::Folder,
                       [self = QPointer<NativeBookFoldersService>(this)](QStringList paths) {
                           if (self)
                               self->documentPicker(paths);
                       });
}

void NativeBookFoldersService::documentPicker(const QStringList &paths)
{
    if (!pendingPickerCall_)
        return;
    const ReaderCall call = *std::exchange(pendingPickerCall_, std::nullopt);
    const std::optional<QString> scope = accountNamespace();
    if (paths.isEmpty()) {
        try {
            call.resolve({{"cancelled", true}, {"folders", folderList(scope)}});
        } catch (const ListError &) {
            call.reject(kListUnreadable);
        }
        return;
    }
    // The panel answers the path byte for byte, whatever the bytes of its names.
    const QString chosen = resolvedPath(paths.first()).value_or(QString());
    struct stat status
    {
    };
    if (chosen.isEmpty() || ::stat(pathbytes::bytes(chosen).constData(), &status) != 0) {
        call.reject(QStringLiteral("Could not save access to this folder: ") +
                    qt_error_string(chosen.isEmpty() ? ENOENT : errno));
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        call.reject(QStringLiteral("Choose a folder, not a file."));
        return;
    }
    try {
        std::vector<Folder> folders = storedFolders(scope);
        const std::optional<QByteArray> bookmark = FolderBookmark::create(chosen);
        if (!bookmark)
            throw ListError("The folder is gone.");
        Folder picked{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), *bookmark,
                      shownName(chosen), shownName(chosen)};
        const auto same = std::find_if(folders.begin(), folders.end(), [&](const Folder &f) {
            return resolvedFolder(f.bookmark) == chosen;
        });
        if (same != folders.end()) {
            picked.id = same->id;
            *same = picked;
        } else {
            folders.push_back(picked);
        }
        save(scope, folders);
        // The runtime scans exactly the folder chosen, new or linked again.
        call.resolve(
            {{"cancelled", false}, {"folderId", picked.id}, {"folders", folderList(scope)}});
    } catch (const ListError &error) {
        call.reject(QStringLiteral("Could not save access to this folder: ") +
                    QString::fromUtf8(error.what()));
    }
}

void NativeBookFoldersService::removeFolder(const ReaderCall &call)
{
    const std::optional<QString> id = textOption(call, "id");
    if (!id) {
        call.reject(QStringLiteral("Missing folder identifier."));
        return;
    }
    // A scan of the folder that goes on has its files looked at again, never a batch walked
    // while the folder was still linked.
    state_->withdraw([&](const QString &, const QString &folderId) { return folderId == *id; });
    try {
        std::vector<Folder> folders = storedFolders(accountNamespace());
        std::erase_if(folders, [&](const Folder &folder) { return folder.id == *id; });
        save(accountNamespace(), folders);
        call.resolve({{"folders", folderList(accountNamespace())}});
    } catch (const ListError &error) {
        call.reject(QStringLiteral("Could not remove this folder: ") +
                    QString::fromUtf8(error.what()));
    }
}

void NativeBookFoldersService::beginScanFolder(const ReaderCall &call)
{
    scanner_->async([state = state_, call, scope = accountNamespace()] {
        if (state->refused(call))
            return;
        std::vector<Folder> folders;
        try {
            folders = storedFolders(scope);
        } catch (const ListError &) {
            call.reject(kListUnreadable);
            return;
        }
        const std::optional<QString> id = textOption(call, "folderId");
        const auto folder = std::find_if(folders.begin(), folders.end(),
                                         [&](const Folder &f) { return id && f.id == *id; });
        const std::optional<FolderBookmark::Resolved> root =
            folder == folders.end() ? std::nullopt : resolvedBookmark(folder->bookmark);
        // Something other than a folder at its path (the folder became a file) is a folder
        // that cannot be opened; another folder there is no longer the one chosen.
        if (!root || (root->stale && root->isFolder)) {
            call.reject(QStringLiteral("This folder is no longer accessible."));
            return;
        }
        try {
            auto scan = std::make_unique<FolderScan>(root->path, *id);
            const QString scanId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            state->scans.emplace(scanId, std::move(scan));
            call.resolve({{"scanId", scanId}});
        } catch (const FolderScan::Failure &) {
            call.reject(QStringLiteral("Could not open this book folder."));
        }
    });
}

// Each batch is a round trip between the page and this thread, so the scan queue walks the next
// one while the page works on the current: a fresh one is answered here at once, and the queue
// then takes its files as the scan's batch and walks the one after. Any other request of the
// scan comes after that on the queue, so nothing is answered out of order.
void NativeBookFoldersService::nextScanBatch(const ReaderCall &call)
{
    const QString scanId = textOption(call, "scanId").value_or(QString());
    if (std::optional<QJsonObject> answer = state_->takeFresh(scanId)) {
        call.resolve(*answer);
        scanner_->async([state = state_, scanId] {
            const auto found = state->scans.find(scanId);
            if (found == state->scans.end() || state->closed)
                return;
            found->second->nextBatch(false);
            state->walkAhead(scanId, *found->second);
        });
        return;
    }
    scanner_->async([state = state_, call, scanId] {
        state->served(scanId);
        if (state->refused(call))
            return;
        FolderScan *scan = state->scanOf(call, kScanEnded);
        if (scan == nullptr)
            return;
        state->withdrawScan(scanId);
        try {
            call.resolve(batchAnswer(scan->nextBatch()));
        } catch (const FolderScan::Failure &) {
            call.reject(kInterrupted);
            return;
        }
        state->walkAhead(scanId, *scan);
    });
}

void NativeBookFoldersService::endScanFolder(const ReaderCall &call)
{
    const QString scanId = textOption(call, "scanId").value_or(QString());
    state_->withdrawScan(scanId);
    scanner_->async([state = state_, call, scanId] {
        state->withdrawScan(scanId);
        state->scans.erase(scanId);
        call.resolve({});
    });
}

void NativeBookFoldersService::hashBookFile(const ReaderCall &call)
{
    scanner_->async([state = state_, call] {
        if (state->refused(call))
            return;
        const FolderScan *scan = state->scanOf(call, kNotInBatch);
        // The next batch, walked before this, is looked at again when asked for.
        state->withdrawScan(textOption(call, "scanId").value_or(QString()));
        const std::optional<QJsonObject> entry =
            scan ? scan->entry(textOption(call, "fileId").value_or(QString())) : std::nullopt;
        if (scan && !entry)
            call.reject(kNotInBatch);
        if (!entry)
            return;
        try {
            const OpenBook book(scan->open(*scan->relativePath(entry->value("id").toString())));
            call.resolve({{"sourceHash", hashOf(book, *entry, state->closed)}});
        } catch (const FolderScan::Outside &) {
            call.reject(kNotInBatch);
        } catch (const std::exception &) {
            call.reject(kHashFailed);
        }
    });
}

void NativeBookFoldersService::readBookMetadata(const ReaderCall &call)
{
    scanner_->async([state = state_, call, covers = coversFolder(accountNamespace())] {
        if (state->refused(call))
            return;
        const FolderScan *scan = state->scanOf(call, kNotInBatch);
        // The next batch, walked before this, is looked at again when asked for.
        state->withdrawScan(textOption(call, "scanId").value_or(QString()));
        const std::optional<QJsonObject> entry =
            scan ? scan->entry(textOption(call, "fileId").value_or(QString())) : std::nullopt;
        if (scan && !entry)
            call.reject(kNotInBatch);
        if (!entry)
            return;
        // A changed size or time gives a new cover name, so an old cover never stands for it.
        const QString cover =
            covers + QLatin1Char('/') + entry->value("id").toString() + QLatin1Char('-') +
            QString::number(entry->value("size").toInteger()) + QLatin1Char('-') +
            QString::number(entry->value("modifiedAt").toInteger()) + QStringLiteral(".jpg");
        try {
            const OpenBook book(scan->open(*scan->relativePath(entry->value("id").toString())));
            if (!FolderScan::matches(book.fd(), *entry))
                throw FolderScan::Failure("the book changed after the scan");
            const QJsonObject metadata =
                LinkedBookMetadata::read(book.path(), entry->value("fileName").toString(), cover);
            if (!FolderScan::matches(book.fd(), *entry))
                throw FolderScan::Failure("the book changed while it was read");
            call.resolve(metadata);
        } catch (const FolderScan::Outside &) {
            call.reject(QStringLiteral("Book is outside the selected folder."));
        } catch (const std::exception &) {
            call.reject(kMetadataFailed);
        }
    });
}

void NativeBookFoldersService::loadCatalog(const ReaderCall &call)
{
    scanner_->async([call, scope = accountNamespace()] {
        try {
            call.resolve(loadedCatalog(scope));
        } catch (const std::exception &) {
            call.reject(kCatalogUnreadable);
        }
    });
}

void NativeBookFoldersService::saveCatalog(const ReaderCall &call)
{
    const std::optional<QString> json = textOption(call, "json");
    if (!json) {
        call.reject(QStringLiteral("Missing catalog."));
        return;
    }
    scanner_->async([call, bytes = json->toUtf8(), scope = accountNamespace()] {
        try {
            fileio::makeFolder(libraryFolder(scope), true);
            fileio::writeAtomically(catalogPath(scope), bytes);
            call.resolve({});
        } catch (const std::exception &) {
            call.reject(QStringLiteral("The linked book catalog could not be saved."));
        }
    });
}

void NativeBookFoldersService::removeThumbnail(const ReaderCall &call)
{
    scanner_->async([call, scope = accountNamespace()] {
        const std::optional<QString> uri = textOption(call, "uri");
        const std::optional<QString> path = uri ? fileUrlPath(*uri) : std::nullopt;
        const QString clean = path ? QDir::cleanPath(*path) : QString();
        if (!path || parentOf(clean) != QDir::cleanPath(coversFolder(scope))) {
            call.reject(kInvalidThumbnail);
            return;
        }
        try {
            if (exists(clean))
                fileio::removeItem(clean);
            call.resolve({});
        } catch (const std::exception &) {
            call.reject(QStringLiteral("Thumbnail could not be removed."));
        }
    });
}
