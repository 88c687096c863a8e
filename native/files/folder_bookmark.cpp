#include "folder_bookmark.h"

#include "path_bytes.h"
#include "reader_file_error.h"
#include "resolved_path.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

const QString kPath = QStringLiteral("path");
const QString kDevice = QStringLiteral("device");
const QString kInode = QStringLiteral("inode");

std::optional<struct stat> statusOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(pathbytes::bytes(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

std::optional<quint64> numberOf(const QJsonValue &text)
{
    bool ok = false;
    const quint64 number = text.toString().toULongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

std::optional<QByteArray> FolderBookmark::create(const QString &folder)
{
    const QString canonical = resolvedPath(folder).value_or(QString());
    const std::optional<struct stat> status = statusOf(canonical);
    if (canonical.isEmpty() || !status || !S_ISDIR(status->st_mode))
        return std::nullopt;
    // Texts, so that 64-bit numbers survive JSON unchanged.
    const QJsonObject record{{kPath, canonical},
                             {kDevice, QString::number(quint64(status->st_dev))},
                             {kInode, QString::number(quint64(status->st_ino))}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

FolderBookmark::Resolved FolderBookmark::resolve(const QByteArray &bookmark)
{
    const QJsonObject record = QJsonDocument::fromJson(bookmark).object();
    const QString path = record.value(kPath).toString();
    const std::optional<quint64> device = numberOf(record.value(kDevice));
    const std::optional<quint64> inode = numberOf(record.value(kInode));
    if (!path.startsWith(QLatin1Char('/')) || !device || !inode)
        throw ReaderFileError(0, QStringLiteral("The folder bookmark is damaged."));
    const std::optional<struct stat> status = statusOf(path);
    if (!status)
        throw ReaderFileError(ENOENT, QStringLiteral("The bookmarked folder is gone."));
    // The device number of a removable drive, a FUSE mount or a btrfs subvolume changes across
    // remounts; the same inode at the same path is still the folder chosen.
    return {path, quint64(status->st_ino) != *inode, S_ISDIR(status->st_mode)};
}
