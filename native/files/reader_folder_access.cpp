#include "reader_folder_access.h"

#include "file_io.h"
#include "folder_bookmark.h"
#include "reader_book_formats.h"
#include "reader_file_error.h"
#include "reader_storage.h"
#include "resolved_path.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <vector>

namespace {

constexpr qint64 kMaxCatalogBytes = 268'435'456;

[[noreturn]] void unavailable()
{
    throw ReaderFileError::unavailable();
}

QJsonDocument parsed(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw ReaderFileError(0, error.errorString());
    return document;
}

bool catalogLists(const ReaderStorage &storage, const QString &sourcePath)
{
    const QString catalog =
        storage.data() + QStringLiteral("/tessik-reader-linked-library/catalog.json");
    const QJsonDocument document = parsed(fileio::readRegular(catalog, kMaxCatalogBytes));
    const QJsonValue books = document.object().value(QStringLiteral("books"));
    if (!document.isObject() || !books.isArray())
        unavailable();
    const QString wanted = QDir::cleanPath(sourcePath);
    bool listed = false;
    for (const QJsonValue &book : books.toArray()) {
        if (!book.isObject())
            unavailable();
        const QJsonValue uri = book.toObject().value(QStringLiteral("sourceUri"));
        const std::optional<QString> path =
            uri.isString() ? fileUrlPath(uri.toString()) : std::nullopt;
        listed = listed || (path && QDir::cleanPath(*path) == wanted);
    }
    return listed;
}

std::vector<QByteArray> linkedFolders(const std::optional<QString> &scope)
{
    const QVariant stored = QSettings().value(ReaderFolderAccess::foldersKey(scope));
    if (!stored.isValid())
        unavailable();
    const QJsonDocument document = parsed(stored.toByteArray());
    if (!document.isArray())
        throw ReaderFileError(0, QStringLiteral("The linked folder list is damaged."));
    std::vector<QByteArray> bookmarks;
    for (const QJsonValue &folder : document.array()) {
        const QJsonValue bookmark = folder.toObject().value(QStringLiteral("bookmark"));
        auto bytes = QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bookmark.isString() || !bytes)
            throw ReaderFileError(0, QStringLiteral("The linked folder list is damaged."));
        bookmarks.push_back(*bytes);
    }
    return bookmarks;
}

} // namespace

QString ReaderFolderAccess::foldersKey(const std::optional<QString> &scope)
{
    const QString key = QStringLiteral("linked_book_folders");
    return scope ? key + QStringLiteral(".account.") + *scope : key;
}

QJsonObject ReaderFolderAccess::withSource(const QString &source,
                                           const std::optional<QString> &scope, const Body &body)
{
    const std::optional<QString> sourcePath = fileUrlPath(source);
    if (!sourcePath)
        unavailable();
    const std::optional<QString> resolved = resolvedPath(*sourcePath);
    if (!resolved)
        unavailable();
    const ReaderStorage storage(scope);
    std::optional<QString> inStorage;
    try {
        inStorage = storage.location(source);
    } catch (const ReaderFileError &) {
        // Not in reader storage: only the catalog and the linked folders can let it through.
    }
    if (inStorage)
        return body(*inStorage);
    if (!ReaderBookFormats::sourceFormat(*sourcePath))
        unavailable();
    if (!catalogLists(storage, *sourcePath))
        unavailable();
    for (const QByteArray &bookmark : linkedFolders(scope)) {
        // Access to a linked folder needs no grant on this system, so there is none to start
        // or stop around the body.
        const std::optional<QString> folder = resolvedPath(FolderBookmark::resolve(bookmark).path);
        if (folder && resolved->startsWith(*folder + QLatin1Char('/')))
            return body(*resolved);
    }
    unavailable();
}
