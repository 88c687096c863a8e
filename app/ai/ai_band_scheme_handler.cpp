#include "ai/ai_band_scheme_handler.h"

#include "asset_bundle.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <optional>

namespace ai {

namespace {

const QString kHost = QStringLiteral("band");
const QString kAssetFolder = QStringLiteral("assets/ai");
const QString kChannelScript = QStringLiteral("/qwebchannel.js");

QByteArray contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".html")))
        return "text/html";
    if (path.endsWith(QLatin1String(".css")))
        return "text/css";
    if (path.endsWith(QLatin1String(".js")))
        return "text/javascript";
    if (path.endsWith(QLatin1String(".woff2")))
        return "font/woff2";
    return {};
}

std::optional<QByteArray> channelScript()
{
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!script.open(QIODevice::ReadOnly))
        return std::nullopt;
    return script.readAll();
}

} // namespace

AiBandSchemeHandler::AiBandSchemeHandler(const channels::AssetBundle &assets, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , assets_(assets)
{}

QByteArray AiBandSchemeHandler::schemeName()
{
    return QByteArrayLiteral("tessik-ai");
}

QUrl AiBandSchemeHandler::shellUrl()
{
    return QUrl(QString::fromLatin1(schemeName()) + QStringLiteral("://") + kHost +
                QStringLiteral("/band.html"));
}

void AiBandSchemeHandler::registerScheme()
{
    if (QWebEngineUrlScheme::schemeByName(schemeName()).name() == schemeName())
        return;
    QWebEngineUrlScheme scheme(schemeName());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Fonts load only through CORS, even from the page's own origin.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AiBandSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    const QString path = url.path();
    const QByteArray type = contentType(path);
    if (job->requestMethod() != "GET" || url.host() != kHost || type.isEmpty() || url.hasQuery() ||
        !url.userInfo().isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const std::optional<QByteArray> body =
        path == kChannelScript ? channelScript() : assets_.load(kAssetFolder + path);
    if (!body) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(*body);
    job->reply(type, buffer);
}

} // namespace ai

// The web engine reads its schemes once, when the application starts.
static void registerAiBandScheme()
{
    ai::AiBandSchemeHandler::registerScheme();
}
Q_CONSTRUCTOR_FUNCTION(registerAiBandScheme)
