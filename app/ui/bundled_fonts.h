#pragma once

#include <QStringList>

namespace channels {
class AssetBundle;
}

namespace shell {

struct FontRegistration
{
    // Families the registered files provide ("Inter", "Geist", "Lora", the serif's own name).
    QStringList families;
    // Keys of font files the font database refused.
    QStringList failed;
};

// Registers every font file under "assets/fonts/" with the application's font database and
// makes "TessikSerif" name the bundled serif. Call once at start, before the first view is made.
FontRegistration registerBundledFonts(const channels::AssetBundle &assets);

} // namespace shell
