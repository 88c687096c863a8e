#include "account/account_config.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <stdexcept>
#include <string>

namespace app::account {

namespace {

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isPlainOrigin(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool isHostName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.size() <= 253 && pattern.match(name).hasMatch();
}

void refuse(const char *member, const char *rule)
{
    throw std::invalid_argument(std::string("Invalid account configuration: ") + member + " " +
                                rule + ".");
}

QUrl providerEndpoint(const AccountConfig &config, const QString &host, const QString &path)
{
    QUrl url;
    if (config.identityEmulator) {
        url.setScheme(config.identityEmulator->scheme());
        url.setHost(config.identityEmulator->host());
        url.setPort(config.identityEmulator->port());
        url.setPath(QLatin1Char('/') + host + path);
    } else {
        url.setScheme(QStringLiteral("https"));
        url.setHost(host);
        url.setPath(path);
    }
    url.setQuery(QStringLiteral("key=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(config.apiKey)),
                 QUrl::StrictMode);
    return url;
}

QUrl resolved(QUrl base, const QString &path, const QString &query)
{
    base.setPath(path, QUrl::TolerantMode);
    base.setQuery(query.isEmpty() ? QString() : query, QUrl::TolerantMode);
    base.setFragment(QString());
    return base;
}

} // namespace

bool isSafeServiceBase(const QUrl &url)
{
    if (!isPlainOrigin(url))
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(url));
}

bool isStorageOrigin(const QUrl &url)
{
    return isSafeServiceBase(url) && url.path().isEmpty() && !url.hasQuery() &&
           !(url.scheme() == QLatin1String("https") && url.port() != -1);
}

QUrl AccountConfig::identity(const QString &method) const
{
    return providerEndpoint(*this, accountsHost, QStringLiteral("/v1/accounts:") + method);
}

QUrl AccountConfig::token() const
{
    return providerEndpoint(*this, tokenHost, QStringLiteral("/v1/token"));
}

QUrl AccountConfig::account(const QString &path, const QString &query) const
{
    return resolved(accountApi, path, query);
}

QUrl AccountConfig::ai(const QString &path) const
{
    return resolved(aiApi, path, QString());
}

std::optional<AccountConfig> accountConfiguration()
{
    return std::nullopt;
}

void checkAccountConfig(const AccountConfig &config)
{
    if (config.apiKey.isEmpty())
        refuse("apiKey", "must not be empty");
    if (!isSafeServiceBase(config.accountApi))
        refuse("accountApi", "must use https (http only on loopback)");
    if (!isSafeServiceBase(config.aiApi))
        refuse("aiApi", "must use https (http only on loopback)");
    if (config.identityEmulator) {
        const QUrl &emulator = *config.identityEmulator;
        const bool web = emulator.scheme() == QLatin1String("http") ||
                         emulator.scheme() == QLatin1String("https");
        if (!web || !isPlainOrigin(emulator) || !isLoopback(emulator))
            refuse("identityEmulator", "must be an http or https origin on loopback");
    }
    if (!isHostName(config.accountsHost))
        refuse("accountsHost", "must be a host name");
    if (!isHostName(config.tokenHost))
        refuse("tokenHost", "must be a host name");
    if (!isStorageOrigin(config.storageHost))
        refuse("storageHost", "must be an https origin (http only on loopback)");
}

} // namespace app::account
