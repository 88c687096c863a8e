#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>

namespace app {
struct HostServices;
}

namespace channels {
class Messenger;
class PluginRegistry;
} // namespace channels

class ReaderNativeBridge;

// The main window: embeds the code library's root view and keeps the native side of the
// channels for its whole life.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the code library's root view inside the window from the host's services.
    using RootViewMaker = std::function<QWidget *(const app::HostServices &, QWidget *parent)>;

    explicit MainWindow(QWidget *parent = nullptr);
    // With a root view of the caller's making (a test harness's account root).
    explicit MainWindow(RootViewMaker makeRoot, QWidget *parent = nullptr);
    ~MainWindow() override;

    channels::Messenger &messenger() const { return *messenger_; }
    channels::PluginRegistry &plugins() const { return *plugins_; }
    ReaderNativeBridge &readerNative() const { return *readerNative_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void wake(const RootViewMaker &makeRoot);
    void registerPlatformPlugins();

    channels::Messenger *messenger_ = nullptr;
    channels::PluginRegistry *plugins_ = nullptr;
    std::unique_ptr<ReaderNativeBridge> readerNative_;
};
