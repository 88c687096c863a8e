#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Content types of the page server, by the text after the last "." of an asset key or native
// path (case-sensitive); anything not in the table is "application/octet-stream".
QByteArray readerContentType(const QString &path);

// Content types of the desktop speech files, by the end of the file path.
QByteArray desktopSpeechContentType(const QString &path);

} // namespace app
