#include "application_icon.h"

#include "asset_bundle.h"

#include <QtGlobal>

QIcon applicationIcon(const channels::AssetBundle &assets)
{
    const auto path = assets.filePath(QStringLiteral("assets/brand/logo.svg"));
    QIcon icon = path ? QIcon(*path) : QIcon();
    if (icon.isNull())
        qWarning("The application icon could not be read from the asset bundle at %s.",
                 qPrintable(assets.root()));
    return icon;
}
