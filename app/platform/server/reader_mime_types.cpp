#include "platform/server/reader_mime_types.h"

#include <QHash>
#include <QSet>

namespace app {

QByteArray readerContentType(const QString &path)
{
    static const QHash<QString, QByteArray> table{
        {QStringLiteral(".html"), "text/html"},      {QStringLiteral(".js"), "text/javascript"},
        {QStringLiteral(".mjs"), "text/javascript"}, {QStringLiteral(".wasm"), "application/wasm"},
        {QStringLiteral(".css"), "text/css"},        {QStringLiteral(".json"), "application/json"},
        {QStringLiteral(".pdf"), "application/pdf"}, {QStringLiteral(".woff2"), "font/woff2"},
        {QStringLiteral(".png"), "image/png"},       {QStringLiteral(".svg"), "image/svg+xml"},
        {QStringLiteral(".jpg"), "image/jpeg"},      {QStringLiteral(".webp"), "image/webp"},
        {QStringLiteral(".mp3"), "audio/mpeg"},      {QStringLiteral(".wav"), "audio/wav"},
        {QStringLiteral(".opus"), "audio/ogg"},      {QStringLiteral(".ogg"), "audio/ogg"},
        {QStringLiteral(".oga"), "audio/ogg"},       {QStringLiteral(".m4a"), "audio/mp4"},
    };
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return "application/octet-stream";
    return table.value(path.mid(dot), "application/octet-stream");
}

bool rendersAsDocument(const QByteArray &contentType)
{
    static const QSet<QByteArray> documents{"text/html", "application/xhtml+xml", "text/xml",
                                            "application/xml", "application/pdf"};
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return documents.contains(type) || type.endsWith("+xml");
}

QByteArray desktopSpeechContentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs")))
        return "text/javascript";
    if (path.endsWith(QLatin1String(".wasm")))
        return "application/wasm";
    if (path.endsWith(QLatin1String(".json")))
        return "application/json";
    return "application/octet-stream";
}

} // namespace app
