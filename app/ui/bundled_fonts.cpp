#include "ui/bundled_fonts.h"

#include "asset_bundle.h"
#include "ui/tessik_theme.h"

#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>

namespace shell {

namespace {

Q_LOGGING_CATEGORY(lcFonts, "tessik.fonts")

// The family inside the files of assets/fonts/serif/, which the themes call "TessikSerif".
const QString kSerifFamily = QStringLiteral("Source Serif 4");

bool isFontKey(const QString &key)
{
    return key.startsWith(QLatin1String("assets/fonts/")) &&
           (key.endsWith(QLatin1String(".ttf")) || key.endsWith(QLatin1String(".otf")) ||
            key.endsWith(QLatin1String(".woff")) || key.endsWith(QLatin1String(".woff2")));
}

} // namespace

FontRegistration registerBundledFonts(const channels::AssetBundle &assets)
{
    FontRegistration result;
    for (const QString &key : assets.keys()) {
        if (!isFontKey(key))
            continue;
        const auto bytes = assets.load(key);
        const int id = bytes ? QFontDatabase::addApplicationFontFromData(*bytes) : -1;
        if (id < 0) {
            qCWarning(lcFonts) << "Could not register the bundled font" << key;
            result.failed.append(key);
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id))
            if (!result.families.contains(family))
                result.families.append(family);
    }
    QFont::insertSubstitution(kSerifFont, kSerifFamily);
    return result;
}

} // namespace shell
