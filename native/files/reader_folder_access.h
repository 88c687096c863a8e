#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// The single gate to a book file named by a file URL: directly when it lies in reader storage,
// otherwise only when the scope's linked library catalog lists it and one of the scope's linked
// folders holds it.
class ReaderFolderAccess
{
public:
    using Body = std::function<QJsonObject(const QString &path)>;

    // The key of a scope's linked folder list in the settings.
    static QString foldersKey(const std::optional<QString> &scope);
    // Runs `body` on the book's link-free path; throws ReaderFileError.
    static QJsonObject withSource(const QString &source, const std::optional<QString> &scope,
                                  const Body &body);
};
