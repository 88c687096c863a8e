// The account emulator as a program of its own, for a harness that drives the reader from
// another process: it listens on loopback, writes the test authority's certificate where asked
// (and into an NSS database for a web view's home), prints its port and serves until it is
// ended. The harness then drives it through its "/emulator/" routes; the account service has
// its cloud library and sync.
#include "account_emulator.h"
#include "account_emulator_library.h"
#include "test_certificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Account emulator for tests"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Loopback port (0: any)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("Where to write the CA certificate (PEM)."),
                                    QStringLiteral("path"));
    const QCommandLineOption nssHome(
        QStringLiteral("nss-home"),
        QStringLiteral("A home whose NSS database (web view) is to trust the CA."),
        QStringLiteral("folder"));
    const QCommandLineOption origin(QStringLiteral("allowed-origin"),
                                    QStringLiteral("The page origin the storage host allows."),
                                    QStringLiteral("origin"));
    parser.addOptions({port, caFile, nssHome, origin});
    parser.process(application);

    testsupport::AccountEmulator emulator;
    const testsupport::AccountEmulatorLibrary library(emulator);
    if (parser.isSet(origin))
        emulator.setAllowedOrigin(parser.value(origin).toLatin1());
    auto &authority = testsupport::TestCertificateAuthority::shared();
    if (parser.isSet(caFile)) {
        QFile file(parser.value(caFile));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(authority.pem()) != authority.pem().size())
            qFatal("The CA certificate could not be written");
    }
    for (const QString &home : parser.values(nssHome))
        authority.trustInNssDatabase(home);
    bool valid = false;
    const uint asked = parser.value(port).toUInt(&valid);
    if (!valid || asked > 65535)
        qFatal("The port is not a number from 0 to 65535");
    emulator.start(quint16(asked));
    std::printf("account-emulator port=%u\n", unsigned(emulator.port()));
    std::fflush(stdout);
    return application.exec();
}
