#pragma once

#include <QString>

#include <optional>

// The physical form of an absolute path: every symbolic link of an existing component replaced by
// its target and "." and ".." removed, where ".." always leaves the real parent. Components that
// do not exist are kept as given. Nothing for a relative path, a path holding NUL, or a loop of
// links.
std::optional<QString> resolvedPath(const QString &path);

// The folder part of a path before its last "/": "" for a path in the root or with no folder.
QString parentOf(const QString &path);

// The decoded path of a local file URL ("file:///…" or "file://localhost/…"), or nothing for any
// other address, a relative path, or a path that holds NUL once decoded.
std::optional<QString> fileUrlPath(const QString &text);
// The file URL text of an absolute path, percent-encoded where needed.
QString fileUrlText(const QString &path);
