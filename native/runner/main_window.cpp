#include "main_window.h"

#include "file_panel_plugin.h"
#include "messenger.h"
#include "plugin_registry.h"
#include "reader_native_bridge.h"
#include "screenshot_hook.h"
#include "secure_key_store_plugin.h"
#include "shell/app_entry.h"
#include "test_script_driver.h"
#include "web_view_host_plugin.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(
          [](const app::HostServices &host, QWidget *window) {
              return app::createRootView(host, window);
          },
          parent)
{}

MainWindow::MainWindow(RootViewMaker makeRoot, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tessik Reader"));
    resize(1200, 800);
    // The desktop's own quit command closes the window as its close button does, so the reading
    // place of an open book is written first, and the application ends with its last window.
    auto *quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
    wake(makeRoot);
    armScreenshotHook(this);
    TestScriptDriver::arm(this);
}

MainWindow::~MainWindow()
{
    // The library's views go first: they may still hold the messenger and the plugins. The
    // bridge follows while the messenger it answers on still exists.
    delete takeCentralWidget();
    readerNative_.reset();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // This is the program's one window: once it has closed the program ends, even where a
    // stray top-level window the desktop never shows would keep Qt's own rule from seeing the
    // last window go.
    if (event->isAccepted() && QApplication::quitOnLastWindowClosed())
        QCoreApplication::quit();
}

void MainWindow::wake(const RootViewMaker &makeRoot)
{
    messenger_ = new channels::Messenger(this);
    plugins_ = new channels::PluginRegistry(this);

    // The library starts its work in a later turn of the event loop, so the plugins registered
    // after its root view is in place are there when it first asks for them.
    const QRect frame = geometry();
    setCentralWidget(makeRoot({messenger_, plugins_}, this));
    setGeometry(frame);
    registerPlatformPlugins();
    readerNative_ = std::make_unique<ReaderNativeBridge>(
        *messenger_, this, plugins_->plugin<channels::FilePanels>(channels::kFilePanelsPlugin));
}

void MainWindow::registerPlatformPlugins()
{
    plugins_->registerPlugin(channels::kFilePanelsPlugin, new FilePanelPlugin(this));
    plugins_->registerPlugin(channels::kSecureKeyStorePlugin, new SecureKeyStorePlugin());
    plugins_->registerPlugin(channels::kWebViewHostPlugin, new WebViewHostPlugin(this));
}
