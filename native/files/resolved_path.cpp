#include "resolved_path.h"

#include "path_bytes.h"

#include <QStringList>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kMaxLinks = 40;

std::optional<QString> readLink(const QString &path)
{
    const QByteArray native = pathbytes::bytes(path);
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t size = ::readlink(native.constData(), buffer.data(), buffer.size());
        if (size < 0)
            return std::nullopt;
        if (static_cast<size_t>(size) < buffer.size())
            return pathbytes::text(QByteArray(buffer.data(), size));
        buffer.resize(buffer.size() * 2);
    }
}

bool isLink(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(pathbytes::bytes(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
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
    // Decoded to bytes, not text: an escape may name a byte that is no UTF-8.
    const QString path =
        pathbytes::text(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    return path;
}

QString fileUrlText(const QString &path)
{
    if (pathbytes::isUtf8(path))
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // Each byte that is no UTF-8 is written as its escape.
    const QString escaped = pathbytes::escaped(path);
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(escaped, QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}
