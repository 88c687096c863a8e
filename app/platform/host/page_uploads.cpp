#include "platform/host/page_uploads.h"

#include "platform/host/reader_folders.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace app {

bool PageUploads::isName(const QString &name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return pattern.match(name).hasMatch();
}

QString PageUploads::pathOf(const QString &name)
{
    if (!isName(name))
        throw std::invalid_argument("not an upload name");
    const QString folder = ReaderFolders::temporary() + QStringLiteral("/uploads");
    ReaderFolders::ensurePrivateFolder(folder);
    return folder + QLatin1Char('/') + name;
}

void PageUploads::keep(const QString &name, const QByteArray &bytes)
{
    // A new file only: nothing planted under the name is followed or overwritten.
    QFile file(pathOf(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("The upload could not be kept");
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        throw std::runtime_error("The upload could not be kept");
    }
}

std::optional<QByteArray> PageUploads::take(const QString &name, qint64 limit)
{
    if (!isName(name))
        return std::nullopt;
    QFile file(pathOf(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (file.size() <= limit)
        bytes = file.readAll();
    file.remove();
    if (bytes && bytes->size() > limit)
        return std::nullopt;
    return bytes;
}

void PageUploads::discard(const QString &name)
{
    if (isName(name))
        QFile::remove(pathOf(name));
}

} // namespace app
