/*
 * Copies the emulator's origin into the service URLs and its constants into the key and host
 * names. The origin is read once, at the call, so a configuration does not follow an emulator
 * whose origin changes later.
 */
#pragma once

#include "account/account_config.h"
#include "account_emulator.h"

#include <QUrl>

namespace testsupport {

// Every service (identity, account, AI, storage) at the emulator's plain loopback origin.
inline app::account::AccountConfig plainEmulatorConfig(const AccountEmulator &emulator)
{
    app::account::AccountConfig config;
    config.apiKey = QString::fromLatin1(AccountEmulator::kApiKey);
    config.accountApi = QUrl(emulator.origin());
    config.aiApi = QUrl(emulator.origin());
    config.identityEmulator = QUrl(emulator.origin());
    config.accountsHost = QString::fromLatin1(AccountEmulator::kAccountsHost);
    config.tokenHost = QString::fromLatin1(AccountEmulator::kTokenHost);
    config.storageHost = QUrl(emulator.origin());
    return config;
}

} // namespace testsupport
