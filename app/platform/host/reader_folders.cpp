#include "platform/host/reader_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace app {

namespace {

QString folder(QStandardPaths::StandardLocation location, const QString &name)
{
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty())
        throw std::runtime_error("The application's folders are unavailable");
    const QString path = base + QLatin1Char('/') + name;
    ReaderFolders::ensurePrivateFolder(path);
    return path;
}

} // namespace

void ReaderFolders::ensurePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(
            QStringLiteral("Could not create the folder %1").arg(path).toStdString());
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw std::runtime_error(
            QStringLiteral("Could not protect the folder %1").arg(path).toStdString());
}

QString ReaderFolders::documents()
{
    return folder(QStandardPaths::AppDataLocation, QStringLiteral("documents"));
}

QString ReaderFolders::caches()
{
    return folder(QStandardPaths::CacheLocation, QStringLiteral("reader"));
}

QString ReaderFolders::applicationSupport()
{
    return folder(QStandardPaths::AppDataLocation, QStringLiteral("support"));
}

QString ReaderFolders::library()
{
    return folder(QStandardPaths::AppDataLocation, QStringLiteral("library"));
}

QString ReaderFolders::temporary()
{
    return folder(QStandardPaths::CacheLocation, QStringLiteral("tmp"));
}

} // namespace app
