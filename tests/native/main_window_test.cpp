#include "app_delegate.h"
#include "main_window.h"
#include "messenger.h"
#include "platform_plugins.h"
#include "plugin_registry.h"
#include "reader_native_bridge.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <optional>

TEST(MainWindow, EmbedsTheLibraryViewAndRegistersThePlatformPlugins)
{
    MainWindow window;
    const QRect frame = window.geometry();
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(window.centralWidget()->objectName(), "app-root");
    EXPECT_EQ(window.geometry(), frame);

    EXPECT_EQ(window.plugins().names(),
              (QStringList{channels::kFilePanelsPlugin, channels::kSecureKeyStorePlugin,
                           channels::kWebViewHostPlugin}));
    EXPECT_NE(window.plugins().plugin<channels::FilePanels>(channels::kFilePanelsPlugin), nullptr);
    EXPECT_NE(window.plugins().plugin<channels::SecureKeyStore>(channels::kSecureKeyStorePlugin),
              nullptr);
    auto *host = window.plugins().plugin<channels::WebViewHost>(channels::kWebViewHostPlugin);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->hostWidget(), &window);

    // The native bridge answers on both native channels for the window's life.
    EXPECT_TRUE(window.messenger().hasHandler(ReaderNativeBridge::kChannel));
    EXPECT_TRUE(window.messenger().hasHandler(ReaderNativeBridge::kAiChannel));
}

// A book is opened from one chosen file at a time, in the desktop's own panel where it has one
// (Qt's otherwise), like every other panel of the window: a panel that let several files be
// chosen would import only one of them.
TEST(MainWindow, TheOpenPanelChoosesOneFileInTheDesktopsOwnPanel)
{
    MainWindow window;
    window.show();
    auto *panels = window.plugins().plugin<channels::FilePanels>(channels::kFilePanelsPlugin);
    ASSERT_NE(panels, nullptr);
    std::optional<std::optional<QString>> answered;
    panels->openFile(QStringLiteral("Open Book"), {QStringLiteral("Books (*.epub *.txt)")},
                     [&](std::optional<QString> path) { answered = path; });
    auto *panel = window.findChild<QFileDialog *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_FALSE(panel->testOption(QFileDialog::DontUseNativeDialog));
    panel->reject();
    ASSERT_TRUE(answered.has_value());
    EXPECT_FALSE(answered->has_value()) << "cancelled: no file";
}

TEST(MainWindow, TheDesktopQuitCommandClosesTheWindow)
{
    MainWindow window;
    window.show();
    auto *quit = window.findChild<QAction *>(QStringLiteral("quit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(quit->shortcutContext(), Qt::ApplicationShortcut);
    quit->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST(AppDelegate, ApplicationEndsWithItsLastWindow)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    application->setQuitOnLastWindowClosed(false);
    AppDelegate delegate(*application);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}
