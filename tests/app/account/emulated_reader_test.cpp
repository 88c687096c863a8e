#include "emulated_reader_test.h"

namespace accounttest {

app::account::AccountConfig plainEmulatorConfig(const testsupport::AccountEmulator &emulator)
{
    using testsupport::AccountEmulator;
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

void EmulatedReaderTest::SetUp()
{
    emulator.start();
    emulator.addUser({kUid, kEmail, kPassword, 4});
}

} // namespace accounttest
