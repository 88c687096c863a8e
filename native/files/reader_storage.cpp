#include "reader_storage.h"

#include "file_io.h"
#include "platform/host/json_options.h"
#include "reader_account_storage.h"
#include "reader_file_error.h"
#include "reader_folder_access.h"
#include "resolved_path.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>

#include <sys/stat.h>

#include <cmath>

namespace {

const QString kData = QStringLiteral("DATA");
const QString kCache = QStringLiteral("CACHE");
// Below each root: writes are put together here and renamed into place, so a write that a crash
// cuts short is never one of the stored files. The page can neither list nor reach it.
const QString kPartialWrites = QStringLiteral("/.partial-writes");

[[noreturn]] void refuse()
{
    throw ReaderFileError::failure();
}

bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

QString resolvedRoot(const QString &root)
{
    return resolvedPath(root).value_or(root);
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString decodeUtf8(const QByteArray &bytes)
{
    // Stateless: a file that ends inside a character is refused, not cut short silently.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        refuse();
    return text;
}

// `bytes` up to the last UTF-8 sequence they hold whole: a read that stopped at a byte count may
// have taken only the first bytes of a character.
QByteArray wholeSequences(const QByteArray &bytes)
{
    qsizetype start = bytes.size();
    // A sequence's first byte has at most three continuation bytes after it.
    while (start > 0 && bytes.size() - start < 3 &&
           (static_cast<unsigned char>(bytes[start - 1]) & 0xc0) == 0x80)
        --start;
    if (start == 0)
        return bytes;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    return start - 1 + length > bytes.size() ? bytes.first(start - 1) : bytes;
}

// The file's bytes; with "length", at most that many from its start (a reader that needs only a
// file's opening need not have the rest carried to the page). A text read that stopped inside a
// character ends before it.
QByteArray readStart(const QString &path, const QJsonObject &options)
{
    if (options.value(QStringLiteral("length")).isUndefined())
        return fileio::readRegular(path, ReaderStorage::kMaxReadBytes);
    const std::optional<qint64> length = app::integerOption(options, QStringLiteral("length"));
    if (!length || *length < 1 || *length > ReaderStorage::kMaxReadBytes)
        refuse();
    // One byte more tells whether the file goes on past the bound.
    QByteArray bytes = fileio::readRange(path, 0, *length + 1);
    if (bytes.size() <= *length)
        return bytes;
    bytes.truncate(*length);
    return options.value(QStringLiteral("encoding")).isString() ? wholeSequences(bytes) : bytes;
}

QByteArray payloadOf(const QJsonObject &options)
{
    const QJsonValue data = options.value(QStringLiteral("data"));
    if (!data.isString() || data.toString().size() > ReaderStorage::kMaxWriteText)
        refuse();
    const QByteArray text = data.toString().toUtf8();
    if (text.size() > ReaderStorage::kMaxWriteText)
        refuse();
    if (options.value(QStringLiteral("encoding")).isString())
        return text;
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        refuse();
    return *decoded;
}

} // namespace

ReaderStorage::ReaderStorage(std::optional<QString> scope)
    : scope_(std::move(scope))
    , data_(ReaderAccountStorage::root(ReaderAccountStorage::Directory::Documents, scope_))
    , cache_(ReaderAccountStorage::root(ReaderAccountStorage::Directory::Caches, scope_))
{}

std::optional<QString> ReaderStorage::rootFor(const QString &directory) const
{
    if (directory == kData)
        return data_;
    if (directory == kCache)
        return cache_;
    return std::nullopt;
}

bool ReaderStorage::confined(const QString &resolved) const
{
    const QString data = resolvedRoot(data_);
    const QString cache = resolvedRoot(cache_);
    // The local workspace's DATA root holds every account's folders: they are not its to reach.
    if (!scope_) {
        const QString accounts = QStringLiteral("/accounts");
        if (isAtOrBelow(resolved, data + accounts) || isAtOrBelow(resolved, cache + accounts))
            return false;
    }
    if (isAtOrBelow(resolved, data + kPartialWrites) ||
        isAtOrBelow(resolved, cache + kPartialWrites))
        return false;
    return resolved.startsWith(data + QLatin1Char('/')) ||
           resolved.startsWith(cache + QLatin1Char('/'));
}

QString ReaderStorage::partialWritesFor(const QString &path) const
{
    const QString data = resolvedRoot(data_);
    const QString folder = (isAtOrBelow(path, data) ? data : resolvedRoot(cache_)) + kPartialWrites;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw ReaderFileError::system(errno);
    return folder;
}

void ReaderStorage::discardPartialWrites() const
{
    for (const QString &root : {data_, cache_}) {
        const QString folder = resolvedRoot(root) + kPartialWrites;
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot))
            fileio::removeItem(folder + QLatin1Char('/') + name);
    }
}

QString ReaderStorage::location(const QJsonValue &path, const QJsonValue &directory) const
{
    if (!path.isString())
        refuse();
    const QString text = path.toString();
    if (text.contains(QChar(0)))
        refuse();
    QString candidate;
    if (directory.isString()) {
        const std::optional<QString> root = rootFor(directory.toString());
        if (!root || text.startsWith(QLatin1Char('/')))
            refuse();
        candidate = *root + QLatin1Char('/') + text;
    } else if (text.startsWith(QLatin1Char('/'))) {
        candidate = text;
    } else {
        candidate = fileUrlPath(text).value_or(QString());
    }
    const std::optional<QString> resolved = resolvedPath(candidate);
    if (!resolved || !confined(*resolved))
        refuse();
    return *resolved;
}

ReaderStorage::Result ReaderStorage::execute(const QString &method,
                                             const QJsonObject &options) const
{
    const QJsonValue directory = options.value(QStringLiteral("directory"));
    if (method == QStringLiteral("copy") || method == QStringLiteral("rename")) {
        const QString from = location(options.value(QStringLiteral("from")), directory);
        const QJsonValue toDirectory = options.value(QStringLiteral("toDirectory"));
        const QString to = location(options.value(QStringLiteral("to")),
                                    toDirectory.isString() ? toDirectory : directory);
        if (method == QStringLiteral("copy"))
            fileio::copyItem(from, to);
        else
            fileio::moveItem(from, to);
        return QJsonObject{{QStringLiteral("uri"), fileUrlText(to)}};
    }
    const QJsonValue path = options.value(QStringLiteral("path"));
    if (method.startsWith(QStringLiteral("serve")) && path.isString()) {
        const QString text = path.toString();
        const QString source = text.startsWith(QLatin1Char('/')) ? fileUrlText(text) : text;
        Result result;
        ReaderFolderAccess::withSource(source, scope_, [&](const QString &resolved) {
            result = serve(method, options, resolved);
            return QJsonObject();
        });
        return result;
    }
    return executeAt(method, options, location(path, directory));
}

ReaderStorage::Result ReaderStorage::executeAt(const QString &method, const QJsonObject &options,
                                               const QString &path) const
{
    if (method == QStringLiteral("getUri"))
        return QJsonObject{{QStringLiteral("uri"), fileUrlText(path)}};
    if (method == QStringLiteral("stat"))
        return info(path);
    if (method == QStringLiteral("readFile")) {
        const QByteArray bytes = readStart(path, options);
        if (options.value(QStringLiteral("encoding")).isString())
            return QJsonObject{{QStringLiteral("data"), decodeUtf8(bytes)}};
        return bytes;
    }
    if (method == QStringLiteral("writeFile") || method == QStringLiteral("appendFile"))
        return write(method, options, path);
    if (method == QStringLiteral("mkdir")) {
        fileio::makeFolder(path, isTrue(options.value(QStringLiteral("recursive"))));
        return {};
    }
    if (method == QStringLiteral("readdir"))
        return readFolder(path);
    if (method == QStringLiteral("deleteFile")) {
        fileio::removeItem(path);
        return {};
    }
    if (method == QStringLiteral("rmdir")) {
        if (isTrue(options.value(QStringLiteral("recursive"))))
            fileio::removeItem(path);
        else
            fileio::removeEmptyFolder(path);
        return {};
    }
    refuse();
}

QJsonObject ReaderStorage::write(const QString &method, const QJsonObject &options,
                                 const QString &path) const
{
    const QByteArray bytes = payloadOf(options);
    if (isTrue(options.value(QStringLiteral("recursive"))))
        fileio::makeFolder(parentOf(path), true);
    if (method != QStringLiteral("appendFile") || !fileio::appendExisting(path, bytes))
        fileio::writeAtomically(path, bytes, partialWritesFor(path));
    return {{QStringLiteral("uri"), fileUrlText(path)}};
}

QJsonObject ReaderStorage::readFolder(const QString &path) const
{
    QJsonArray files;
    for (const QString &name : fileio::list(path)) {
        QJsonObject entry = info(location(path + QLatin1Char('/') + name));
        entry.insert(QStringLiteral("name"), name);
        files.append(entry);
    }
    return {{QStringLiteral("files"), files}};
}

QJsonObject ReaderStorage::info(const QString &path)
{
    const struct stat status = fileio::statOf(path);
    const bool folder = S_ISDIR(status.st_mode);
    const double mtime = static_cast<double>(status.st_mtim.tv_sec) * 1000.0 +
                         static_cast<double>(status.st_mtim.tv_nsec) / 1.0e6;
    return {{QStringLiteral("uri"), fileUrlText(path)},
            {QStringLiteral("type"), folder ? QStringLiteral("directory") : QStringLiteral("file")},
            {QStringLiteral("size"), folder ? qint64(0) : qint64(status.st_size)},
            {QStringLiteral("mtime"), mtime}};
}

ReaderStorage::Result ReaderStorage::serve(const QString &method, const QJsonObject &options,
                                           const QString &path)
{
    if (method == QStringLiteral("serveInfo") || method == QStringLiteral("serveLinkedInfo"))
        return info(path);
    if (method != QStringLiteral("serveRead") && method != QStringLiteral("serveLinkedRead"))
        refuse();
    const std::optional<qint64> offset = app::integerOption(options, QStringLiteral("offset"));
    const std::optional<qint64> length = app::integerOption(options, QStringLiteral("length"));
    if (!offset || *offset < 0 || !length || *length < 1 || *length > kMaxServeBytes)
        refuse();
    return fileio::readRange(path, *offset, *length);
}
