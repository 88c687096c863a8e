#include "resolved_path.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kMaxLinks = 40;

std::optional<QString> readLink(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t size = ::readlink(native.constData(), buffer.data(), buffer.size());
        if (size < 0)
            return std::nullopt;
        if (static_cast<size_t>(size) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), size));
        buffer.resize(buffer.size() * 2);
    }
}

bool isLink(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

std::optional<QString> resolvedPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    // Work left to right; `resolved` never ends in "/" and is "" for the file system root.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            resolved = parentOf(resolved);
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + part;
        if (!isLink(next)) {
            resolved = next;
            continue;
        }
        const std::optional<QString> target = readLink(next);
        if (!target || ++links > kMaxLinks)
            return std::nullopt;
        pending = target->split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        if (target->startsWith(QLatin1Char('/')))
            resolved.clear();
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

std::optional<QString> fileUrlPath(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("file"))
        return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost"))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    return path;
}

QString fileUrlText(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}
