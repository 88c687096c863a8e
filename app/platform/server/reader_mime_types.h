#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// Content types of the page server, by the text after the last "." of an asset key or native
// path (case-sensitive); anything not in the table is "application/octet-stream".
QByteArray readerContentType(const QString &path);

// Whether a browser that navigates to content of this type runs it as a document of its own
// (markup, XML of any kind, or the built-in PDF viewer), whatever its parameters and case.
bool rendersAsDocument(const QByteArray &contentType);

// Content types of the desktop speech files, by the end of the file path.
QByteArray desktopSpeechContentType(const QString &path);

} // namespace app
