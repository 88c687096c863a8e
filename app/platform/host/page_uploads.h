#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

// Files the reader page sends to the page server, each under a name the page draws at random,
// kept in a private folder until one request of the page takes it. They carry large texts
// (backups) that cost many times their size as a text inside a request.
class PageUploads
{
public:
    static constexpr qint64 kMaxBytes = 64'000'000;

    // A name the page may give: a random UUID in lower case.
    static bool isName(const QString &name);
    // Keeps `bytes` under `name`; throws std::runtime_error when the name is taken or the file
    // cannot be written.
    static void keep(const QString &name, const QByteArray &bytes);
    // The bytes kept under `name`, no longer kept afterwards; nothing when none are, or more
    // than `limit`.
    static std::optional<QByteArray> take(const QString &name, qint64 limit);
    // Lets go of what is kept under `name`, if anything.
    static void discard(const QString &name);

private:
    static QString pathOf(const QString &name);
};

} // namespace app
