#pragma once

#include <QString>

#include <optional>

// The per-account DATA and CACHE folders. Both base folders are private to the application: the
// reader runtime may write and delete anywhere inside them.
class ReaderAccountStorage
{
public:
    enum class Directory { Documents, Caches };

    // The base folder of `directory`, created (mode 0700) when missing.
    static QString folder(Directory directory);
    // The base folder itself without a scope; with one, the base folder with its links resolved
    // followed by "accounts/<scope>".
    static QString root(Directory directory, const std::optional<QString> &scope);
    // Creates the scope's two folders; answers the failure, or nothing when both are in place.
    // A scope folder (or its "accounts" parent) that is a symbolic link is refused before
    // anything is created below that base folder.
    static std::optional<QString> prepare(const std::optional<QString> &scope);
    // Where the page host of an account's workspace puts the book files it downloads from the
    // account's cloud library, for the runtime to import: the application's temporary folder
    // followed by "accounts/<scope>/tessik-cloud-downloads". Not created here.
    static QString cloudDownloads(const QString &scope);
};
