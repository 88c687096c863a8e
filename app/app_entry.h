#pragma once

class QWidget;

namespace channels {
class Messenger;
class PluginRegistry;
} // namespace channels

namespace app {

// What the executable hands to the code library: the channel messenger and the platform plugins.
// Both outlive the root view.
struct HostServices
{
    channels::Messenger *messenger = nullptr;
    channels::PluginRegistry *plugins = nullptr;
};

// The code library's one entry point: builds its root view, to be made the window's content.
QWidget *createRootView(const HostServices &host, QWidget *parent = nullptr);

} // namespace app
