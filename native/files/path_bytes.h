#pragma once

#include <QByteArray>
#include <QString>

// File names on Linux are bytes, not text: a name copied from an older system or another
// locale can hold bytes that are not UTF-8. Paths are kept as QString throughout the native
// side, so such a byte is carried as the lone surrogate U+DC80 + byte (no UTF-8 text decodes
// to one), which keeps every name exact and every UTF-8 name the text it always was.
namespace pathbytes {

// The text of a path as the system gives it: UTF-8 decoded, each byte of an invalid sequence
// carried as its surrogate.
QString text(const QByteArray &bytes);
// The system's bytes of a path text; the inverse of text().
QByteArray bytes(const QString &text);
// Whether the path is UTF-8 on disk (holds no carried byte).
bool isUtf8(const QString &text);
// The path as a person reads it: each carried byte shown as U+FFFD.
QString shown(const QString &text);

// The path with "%" written "%25" and each carried byte as "%" and its two hex digits: a
// tolerant URL path that says the same bytes.
QString escaped(const QString &text);

} // namespace pathbytes
