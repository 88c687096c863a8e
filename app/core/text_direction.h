#pragma once

#include <QString>
#include <Qt>

namespace app {

// The writing direction of a text, decided by its first letter alone: right-to-left when that
// letter belongs to a right-to-left script block, left-to-right otherwise and when there is no
// letter at all.
Qt::LayoutDirection detectTextDirection(const QString &text);

} // namespace app
