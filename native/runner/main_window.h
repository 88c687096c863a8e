#pragma once

#include <QMainWindow>

#include <memory>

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
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    channels::Messenger &messenger() const { return *messenger_; }
    channels::PluginRegistry &plugins() const { return *plugins_; }
    ReaderNativeBridge &readerNative() const { return *readerNative_; }

private:
    void wake();
    void registerPlatformPlugins();

    channels::Messenger *messenger_ = nullptr;
    channels::PluginRegistry *plugins_ = nullptr;
    std::unique_ptr<ReaderNativeBridge> readerNative_;
};
