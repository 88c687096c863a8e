#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Lasting access to a folder the user chose: the folder's canonical path with the device and
// inode it had, so a later run can tell whether the path still names that folder.
class FolderBookmark
{
public:
    struct Resolved
    {
        QString path;
        bool stale = false;   // the path now names another folder
        bool isFolder = true; // false: something else stands at the path now
    };

    // The bookmark bytes of an existing folder, or nothing when it is not one.
    static std::optional<QByteArray> create(const QString &folder);
    // Throws ReaderFileError when the bytes are no bookmark or nothing is at the path any more.
    static Resolved resolve(const QByteArray &bookmark);
};
