#pragma once

#include <QIcon>

namespace channels {
class AssetBundle;
}

// The window icon: the brand icon of the asset bundle, the picture the icon theme's files are
// rendered from, so the title bar and the launcher show the same one. An empty icon, with a
// warning, when the bundle lacks it; the program runs on without one.
QIcon applicationIcon(const channels::AssetBundle &assets);
