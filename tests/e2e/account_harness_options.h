#pragma once

// The account harness's command line against the account emulator, and the emulator's TLS form
// as the journeys reach it: its ".test" hosts through the emulator as a proxy, trusting its test
// authority.
#include "account_emulator.h"
#include "test_certificates.h"

#include <QFile>
#include <QStringList>

namespace e2e {

// Every service on the emulators' plain loopback origins; the AI side may have its own.
inline QStringList harnessOptions(const testsupport::AccountEmulator &emulator,
                                  const QString &aiOrigin)
{
    using testsupport::AccountEmulator;
    const QString origin = emulator.origin();
    return {"--api-key",
            QString::fromLatin1(AccountEmulator::kApiKey),
            "--account-api",
            origin,
            "--ai-api",
            aiOrigin,
            "--identity-emulator",
            origin,
            "--accounts-host",
            QString::fromLatin1(AccountEmulator::kAccountsHost),
            "--token-host",
            QString::fromLatin1(AccountEmulator::kTokenHost),
            "--storage-host",
            origin};
}

// `options` with the account service and storage host on https, reached through the emulator as
// the harness's proxy, whose test authority is written into `homePath` for it to trust.
inline QStringList overTls(QStringList options, const testsupport::AccountEmulator &emulator,
                           const QString &homePath)
{
    using testsupport::AccountEmulator;
    const auto set = [&options](const char *option, const QString &value) {
        options[options.indexOf(QString::fromLatin1(option)) + 1] = value;
    };
    set("--account-api", "https://" + QString::fromLatin1(AccountEmulator::kAccountHost));
    set("--storage-host", "https://" + QString::fromLatin1(AccountEmulator::kStorageHost));
    return options + QStringList{"--proxy-port", QString::number(emulator.port()), "--trust-pem",
                                 homePath + "/test-authority.pem"};
}

// The emulator's TLS form for a run over `homePath`: the storage host takes the page server's
// origin on any port, the web views go through the emulator as their proxy, and the test
// authority is in the home's file and NSS database.
inline bool serveOverTls(testsupport::AccountEmulator &emulator, const QString &homePath)
{
    emulator.setAllowedOrigin("http://127.0.0.1:*");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--proxy-server"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                flags + ' ' + emulator.chromiumProxyFlag().toLatin1());
    QFile authority(homePath + "/test-authority.pem");
    if (!authority.open(QIODevice::WriteOnly))
        return false;
    authority.write(testsupport::TestCertificateAuthority::shared().pem());
    authority.close();
    testsupport::TestCertificateAuthority::shared().trustInNssDatabase(homePath);
    return true;
}

} // namespace e2e
