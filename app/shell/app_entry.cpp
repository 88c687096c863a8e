#include "shell/app_entry.h"

#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/scheduler.h"
#include "platform/host/desktop_appearance.h"
#include "platform/host/native_display.h"
#include "platform/host/native_screen_awake.h"
#include "platform/webview/native_reader_transport.h"
#include "shell/account_root.h"
#include "shell/halvo_app.h"
#include "shell/reader_app.h"
#include "ui/application_assets.h"
#include "ui/bundled_fonts.h"

#include <QDBusConnection>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <detach.h>
#include <platform_plugins.h>
#include <plugin_registry.h>

#include <optional>
#include <stdexcept>

namespace app {

namespace {

constexpr quint16 kPageServerPort = 54017;
const char kPortVariable[] = "TESSIK_PAGE_SERVER_PORT";

// The product's port, or the one a test asked for; nullopt when the variable is not a port.
std::optional<quint16> pageServerPort()
{
    if (!qEnvironmentVariableIsSet(kPortVariable))
        return kPageServerPort;
    bool ok = false;
    const uint port = qEnvironmentVariable(kPortVariable).toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// Starts the page host of one workspace: the local one has no namespace and no cloud handler.
account::WorkspaceTransportFactory workspaceTransport(channels::Messenger *messenger,
                                                      std::optional<quint16> port,
                                                      QUrl cloudStorage)
{
    return [messenger, port, cloudStorage](
               std::optional<QString> accountNamespace,
               CloudHandler cloudHandler) -> QCoro::Task<ReaderTransport *> {
        if (!port)
            throw std::runtime_error(
                QStringLiteral("%1 is not a port number.").arg(kPortVariable).toStdString());
        ReaderTransportSetup setup;
        setup.accountNamespace = std::move(accountNamespace);
        setup.cloudHandler = std::move(cloudHandler);
        setup.cloudStorage = cloudStorage;
        setup.messenger = messenger;
        setup.port = *port;
        QCoro::Task<std::unique_ptr<NativeReaderTransport>> starting =
            createReaderTransport(std::move(setup));
        std::unique_ptr<NativeReaderTransport> transport = co_await starting;
        co_return transport.release();
    };
}

TransportFactory localWorkspace(channels::Messenger *messenger, std::optional<quint16> port)
{
    return [start = workspaceTransport(messenger, port, {})] { return start(std::nullopt, {}); };
}

QCoro::Task<> startLocalWorkspace(QWidget *root, TransportFactory createTransport,
                                  channels::Messenger *messenger)
{
    RootViewFactory mount = [messenger](HalvoController *controller, QWidget *parent) {
        return mountHostedRootView(controller, parent, messenger);
    };
    QCoro::Task<HalvoController *> started =
        startReaderApp(root, std::move(createTransport), std::move(mount));
    co_await started;
}

} // namespace

QWidget *mountRootView(HalvoController *controller, QWidget *parent)
{
    return new shell::HalvoApp(*controller, parent);
}

QWidget *mountHostedRootView(HalvoController *controller, QWidget *parent,
                             channels::Messenger *messenger)
{
    reader::ReaderHostAdapters adapters;
    adapters.createDisplay = [messenger] { return createReaderDisplay(messenger); };
    adapters.createScreenAwake = [messenger, scope = controller->accountNamespace] {
        return createReaderScreenAwake(messenger, scope);
    };
    auto *view = new shell::HalvoApp(*controller, parent, std::move(adapters));
    // The desktop's dark preference and text scale, from its settings portal when one answers.
    view->followDesktop(new DesktopAppearance(QDBusConnection::sessionBus(), view));
    return view;
}

QWidget *createRootView(const HostServices &host, QWidget *parent)
{
    if (std::optional<account::AccountConfig> config = account::accountConfiguration())
        return createAccountRootView(host, std::move(*config), parent);
    shell::registerBundledFonts(shell::applicationAssets());
    auto *root = new QWidget(parent);
    root->setObjectName(QStringLiteral("app-root"));
    QTimer::singleShot(0, root, [root, messenger = host.messenger, port = pageServerPort()] {
        // Start-up failures end on the start failure page or in the controller's last error;
        // anything else escaping is a fault of the start-up itself.
        channels::detach(
            startLocalWorkspace(root, localWorkspace(messenger, port), messenger),
            [](const QString &failure) { qCritical("Start-up failed: %s", qPrintable(failure)); });
    });
    return root;
}

QWidget *createAccountRootView(const HostServices &host, account::AccountConfig config,
                               QWidget *parent, std::shared_ptr<Scheduler> scheduler)
{
    if (!scheduler)
        scheduler = std::make_shared<SystemScheduler>();
    shell::registerBundledFonts(shell::applicationAssets());
    auto *root = new QWidget(parent);
    root->setObjectName(QStringLiteral("app-root"));
    (new QVBoxLayout(root))->setContentsMargins(0, 0, 0, 0);
    QTimer::singleShot(0, root, [root, host, config = std::move(config), scheduler] {
        account::AccountRootSetup setup;
        // The key store is registered by now; without it every read and write fails, and the
        // session ends signed out saying the secure storage could not be opened.
        setup.persistence = account::createAccountPersistence(
            host.plugins ? host.plugins->plugin<channels::SecureKeyStore>(
                               channels::kSecureKeyStorePlugin)
                         : nullptr);
        setup.createTransport =
            workspaceTransport(host.messenger, pageServerPort(), config.storageHost);
        setup.mount = [messenger = host.messenger](HalvoController *controller, QWidget *parent) {
            return mountHostedRootView(controller, parent, messenger);
        };
        setup.scheduler = scheduler;
        try {
            root->layout()->addWidget(new account::AccountRoot(config, std::move(setup), root));
        } catch (const std::invalid_argument &refused) {
            root->layout()->addWidget(
                createStartFailurePage(QString::fromUtf8(refused.what()), root));
        }
    });
    return root;
}

} // namespace app
