#pragma once

#include <QString>

namespace app {

// The application's own folders. The runtime's "Filesystem" plugin may write and delete anywhere
// in the documents and caches folders, so the others are kept apart from them; every folder is
// private to the user (0700) and none lies in the shared /tmp.
class ReaderFolders
{
public:
    static QString documents();
    static QString caches();
    static QString applicationSupport();
    static QString library();
    static QString temporary();

    // Creates `path` with its missing parents and makes it private; throws std::runtime_error
    // when it cannot.
    static void ensurePrivateFolder(const QString &path);
};

} // namespace app
