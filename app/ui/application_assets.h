#pragma once

namespace channels {
class AssetBundle;
}

namespace shell {

// The asset bundle of this run (AssetBundle::defaultRoot()), read once and never changed.
const channels::AssetBundle &applicationAssets();

} // namespace shell
