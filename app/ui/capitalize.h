#pragma once

#include <QString>

namespace shell {

// The first character upper-cased, the rest unchanged; "" stays "".
QString capitalize(const QString &text);

} // namespace shell
