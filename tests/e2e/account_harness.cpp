// The reader in account mode, for tests only (never installed): the executable's window and
// native services around the code library, whose root is the account root configured from the
// command line. With TESSIK_TEST_SCRIPT set, the executable's scripted driver runs the window.
#include "account/account_config.h"
#include "app_delegate.h"
#include "core/scheduler.h"
#include "main_window.h"
#include "shell/app_entry.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

struct Option
{
    const char *name;
    const char *description;
};

constexpr Option kOptions[] = {
    {"api-key", "The identity provider's key."},
    {"account-api", "Base of the account interface."},
    {"ai-api", "Base of the AI interface."},
    {"identity-emulator", "Loopback origin of the identity provider's emulator."},
    {"accounts-host", "The identity provider's accounts host name."},
    {"token-host", "The identity provider's token host name."},
    {"storage-host", "Origin of the storage host."},
    {"proxy-port", "A loopback HTTP proxy for every connection off the loopback."},
    {"trust-pem", "A PEM file of certificate authorities trusted besides the system's."},
};

// The system's timers and clock, except that the steady clock stands at the instant the program
// started: a token's lifetime is then what the provider granted whenever the window uses it, so
// a journey can tell a token that is due for renewal from one that is not however slowly the
// machine runs.
class HeldSteadyClock final : public app::Scheduler
{
public:
    qint64 nowMicros() const override { return system_.nowMicros(); }
    qint64 steadyMicros() const override { return heldAt_; }
    TimerId start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        return system_.start(delay, std::move(callback));
    }
    void cancel(TimerId id) override { system_.cancel(id); }

private:
    app::SystemScheduler system_;
    const qint64 heldAt_ = system_.steadyMicros();
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TESSIK_APPLICATION_NAME));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessik Reader"));
    AppDelegate delegate(application);

    QCommandLineParser parser;
    for (const Option &option : kOptions)
        parser.addOption({QString::fromLatin1(option.name), QString::fromLatin1(option.description),
                          QStringLiteral("value")});
    const QCommandLineOption heldClock(QStringLiteral("held-steady-clock"),
                                       QStringLiteral("Token lifetimes never run down."));
    parser.addOption(heldClock);
    parser.process(application);
    const auto value = [&parser](const char *name) {
        return parser.value(QString::fromLatin1(name));
    };
    // The account emulator's TLS form: its ".test" names are reached through it as a proxy,
    // with certificates of its own test authority.
    if (parser.isSet(QStringLiteral("proxy-port"))) {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(
            QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), value("proxy-port").toUShort()));
    }
    if (parser.isSet(QStringLiteral("trust-pem"))) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(value("trust-pem")));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    app::account::AccountConfig config;
    config.apiKey = value("api-key");
    config.accountApi = QUrl(value("account-api"));
    config.aiApi = QUrl(value("ai-api"));
    if (parser.isSet(QStringLiteral("identity-emulator")))
        config.identityEmulator = QUrl(value("identity-emulator"));
    config.accountsHost = value("accounts-host");
    config.tokenHost = value("token-host");
    config.storageHost = QUrl(value("storage-host"));

    std::shared_ptr<app::Scheduler> scheduler;
    if (parser.isSet(heldClock))
        scheduler = std::make_shared<HeldSteadyClock>();
    MainWindow window([config, scheduler](const app::HostServices &host, QWidget *parent) {
        return app::createAccountRootView(host, config, parent, scheduler);
    });
    window.show();
    return QApplication::exec();
}
