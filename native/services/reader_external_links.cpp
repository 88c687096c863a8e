#include "reader_external_links.h"

#include "user_characters.h"

#include <QDesktopServices>

std::optional<QUrl> ReaderExternalLinks::check(const QString &method, const QJsonObject &options)
{
    if (method != QStringLiteral("open"))
        return std::nullopt;
    const QJsonValue value = options.value(QStringLiteral("url"));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!fitsUserCharacters(text, kMaxCharacters))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // QUrl folds the scheme to lower case; the check is on the text as sent.
    const QString scheme = text.section(QLatin1Char(':'), 0, 0);
    if (scheme == QStringLiteral("mailto") && url.scheme() == scheme)
        return url;
    const bool web = scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
    if (web && url.scheme() == scheme && !url.host().isEmpty())
        return url;
    return std::nullopt;
}

void ReaderExternalLinks::open(const QString &method, const ReaderCall &call)
{
    const std::optional<QUrl> url = check(method, call.options());
    if (!url) {
        call.reject(QStringLiteral("Unsupported external URL."));
        return;
    }
    if (!QDesktopServices::openUrl(*url)) {
        call.reject(QStringLiteral("No application can open this URL."));
        return;
    }
    call.resolve({{QStringLiteral("opened"), true}});
}
