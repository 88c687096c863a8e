#pragma once

#include "tessik_theme.h"

namespace library {

// The band colour behind the book pages' hero: the surface container colour, else the surface.
QColor bookInformationHero(const shell::TessikTheme &theme);

// The app theme as the book information page and editor use it: muted icons, outlined fields
// with a primary focus edge, buttons of at least 44 with rounded corners.
shell::TessikTheme bookInformationTheme(const shell::TessikTheme &theme);

} // namespace library
