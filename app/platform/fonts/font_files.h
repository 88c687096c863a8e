#pragma once

#include <QFile>

#include <stdexcept>

namespace app {

// Font files fail with the file system's own words, which the font panels show as they are.
[[noreturn]] inline void fileFailure(const QFile &file)
{
    throw std::runtime_error(file.errorString().toStdString());
}

} // namespace app
