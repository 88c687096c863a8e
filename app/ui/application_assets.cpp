#include "ui/application_assets.h"

#include "asset_bundle.h"

namespace shell {

const channels::AssetBundle &applicationAssets()
{
    static const channels::AssetBundle assets(channels::AssetBundle::defaultRoot());
    return assets;
}

} // namespace shell
