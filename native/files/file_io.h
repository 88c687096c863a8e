#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// File work on checked, link-free paths. Every call throws ReaderFileError with the system's
// errno when the system refuses. Files are opened without following a final link and without
// blocking, and only regular files are read, so a FIFO or device never stalls a queue.
namespace fileio {

struct stat statOf(const QString &path);
// Reads a whole regular file; more than `limit` bytes fails without reading them.
QByteArray readRegular(const QString &path, qint64 limit);
// Reads up to `length` bytes at `offset` of a regular file; at or past the end gives nothing.
QByteArray readRange(const QString &path, qint64 offset, qint64 length);
// Replaces `path` with `bytes` through a temporary file in `temporaryFolder` (beside the file when
// empty; it must be on the same file system). Returns once the file and its name are on storage:
// the file is synced, renamed over `path` and its folder synced. The old file stays on failure.
void writeAtomically(const QString &path, const QByteArray &bytes,
                     const QString &temporaryFolder = {});
// Appends to an existing regular file and flushes to storage; false when the file is missing.
bool appendExisting(const QString &path, const QByteArray &bytes);
void makeFolder(const QString &path, bool withParents);
// The names of a folder's entries, hidden ones included, in listing order.
QStringList list(const QString &path);
// Removes a file, link or folder with everything below it; links are removed, never followed.
void removeItem(const QString &path);
// Removes a folder that holds no entry at all, hidden ones included.
void removeEmptyFolder(const QString &path);
// Copies a file or a folder tree; links are copied as links. An existing target fails.
void copyItem(const QString &from, const QString &to);
// Moves an item; an existing target fails and is left untouched.
void moveItem(const QString &from, const QString &to);

} // namespace fileio
