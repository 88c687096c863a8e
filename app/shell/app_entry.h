#pragma once

#include <memory>

class QWidget;

namespace channels {
class Messenger;
class PluginRegistry;
} // namespace channels

namespace app {

namespace account {
struct AccountConfig;
}

class HalvoController;
class Scheduler;

// What the executable hands to the code library: the channel messenger and the platform plugins.
// Both outlive the root view.
struct HostServices
{
    channels::Messenger *messenger = nullptr;
    channels::PluginRegistry *plugins = nullptr;
};

// The code library's one entry point: builds its root view, to be made the window's content. The
// local workspace starts in a later turn of the event loop, so plugins that the executable
// registers after embedding the view are in place when it first asks for them. The page server
// listens on 127.0.0.1:54017; tests move it with the environment variable
// TESSIK_PAGE_SERVER_PORT.
// With an account configuration from the provider, the root view is the account root.
QWidget *createRootView(const HostServices &host, QWidget *parent = nullptr);

// The root view of account mode: the account root for `config`, built in a later turn of the
// event loop as the local workspace is, over the host's secure key store, with one page host,
// bridge and controller per workspace. A configuration the root refuses ends on the start
// failure page. Without a scheduler, the system's clock and timers are used.
QWidget *createAccountRootView(const HostServices &host, account::AccountConfig config,
                               QWidget *parent = nullptr,
                               std::shared_ptr<Scheduler> scheduler = {});

// The application's view around a started controller. With a messenger, the reader screen also
// sends its display colours and keeps the display awake through the host.
QWidget *mountRootView(HalvoController *controller, QWidget *parent);
QWidget *mountHostedRootView(HalvoController *controller, QWidget *parent,
                             channels::Messenger *messenger);

} // namespace app
