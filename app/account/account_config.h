#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace app::account {

// Where account mode finds the identity provider and the account service. Nothing is built in:
// every address and key comes with the configuration.
struct AccountConfig
{
    // Sent as the query parameter "key" of identity-provider requests only.
    QString apiKey;
    // Bases of the account and AI interfaces; request paths replace their path and query.
    QUrl accountApi;
    QUrl aiApi;
    // When set, identity-provider requests go to this loopback origin instead of the public hosts.
    std::optional<QUrl> identityEmulator;
    // The identity provider's public host names, which belong to the deployment.
    QString accountsHost;
    QString tokenHost;
    // The origin of the storage host that signs generated-pack addresses: https without a port
    // (http only on loopback). Without it no pack is downloaded.
    QUrl storage;

    // The accounts endpoint of one provider method, such as "signInWithPassword".
    QUrl identity(const QString &method) const;
    QUrl token() const;
    // The absolute, already encoded `path` on the account or AI interface, with `query` (encoded)
    // in place of the base's.
    QUrl account(const QString &path, const QString &query = {}) const;
    QUrl ai(const QString &path) const;
};

// Whether this build enables account mode: it supplies no configuration, so the application
// starts the local reader only.
std::optional<AccountConfig> accountConfiguration();

// Whether tokens or books may go to `url`: https, or http only on loopback; no user information.
bool isSafeServiceBase(const QUrl &url);

// Refuses a configuration that would send tokens in the clear or to a stranger: the account and
// AI interfaces must use https (http only on loopback), an identity emulator must be on loopback.
// Throws std::invalid_argument naming the member at fault.
void checkAccountConfig(const AccountConfig &config);

} // namespace app::account
