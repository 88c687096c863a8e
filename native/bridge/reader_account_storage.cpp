#include "reader_account_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions kPrivate =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, kPrivate);
}

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

std::optional<QString> prepareBelow(const QString &base, const QString &scope)
{
    if (!QFileInfo(base).isDir())
        return QStringLiteral("The storage folder %1 is unavailable.").arg(base);
    const QString accounts = base + QStringLiteral("/accounts");
    const QString target = accounts + QLatin1Char('/') + scope;
    for (const QString &path : {accounts, target}) {
        const QFileInfo info(path);
        if (info.isSymLink() || (info.exists() && info.canonicalFilePath() != path))
            return QStringLiteral("ReaderAccountStorage error 1.");
    }
    for (const QString &path : {accounts, target}) {
        if (!QFileInfo(path).isDir() && !makePrivateFolder(path))
            return QStringLiteral("The folder %1 could not be created.").arg(path);
    }
    return std::nullopt;
}

} // namespace

QString ReaderAccountStorage::folder(Directory directory)
{
    const QString path = directory == Directory::Documents
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   QStringLiteral("/documents")
                             : QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                   QStringLiteral("/reader");
    if (!QFileInfo(path).isDir())
        makePrivateFolder(path);
    return path;
}

QString ReaderAccountStorage::root(Directory directory, const std::optional<QString> &scope)
{
    const QString base = folder(directory);
    if (!scope)
        return base;
    return resolved(base) + QStringLiteral("/accounts/") + *scope;
}

std::optional<QString> ReaderAccountStorage::prepare(const std::optional<QString> &scope)
{
    if (!scope)
        return std::nullopt;
    for (const Directory directory : {Directory::Documents, Directory::Caches}) {
        if (auto failure = prepareBelow(resolved(folder(directory)), *scope))
            return failure;
    }
    return std::nullopt;
}

QString ReaderAccountStorage::cloudDownloads(const QString &scope)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/tmp/accounts/") + scope + QStringLiteral("/tessik-cloud-downloads");
}
