#include "app_entry.h"

#include "application_assets.h"
#include "bundled_fonts.h"
#include "halvo_app.h"
#include "halvo_controller.h"
#include "host/native_display.h"
#include "webview/native_reader_transport.h"
#include "host/native_screen_awake.h"
#include "reader_app.h"
#include "reader_bridge.h"

#include <QTimer>
#include <QWidget>

#include <detach.h>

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

TransportFactory localWorkspace(channels::Messenger *messenger, std::optional<quint16> port)
{
    return [messenger, port]() -> QCoro::Task<ReaderTransport *> {
        if (!port)
            throw std::runtime_error(
                QStringLiteral("%1 is not a port number.").arg(kPortVariable).toStdString());
        ReaderTransportSetup setup;
        setup.messenger = messenger;
        setup.port = *port;
        QCoro::Task<std::unique_ptr<NativeReaderTransport>> starting =
            createReaderTransport(std::move(setup));
        std::unique_ptr<NativeReaderTransport> transport = co_await starting;
        co_return transport.release();
    };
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
    return new shell::HalvoApp(*controller, parent, std::move(adapters));
}

QWidget *createRootView(const HostServices &host, QWidget *parent)
{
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

} // namespace app
