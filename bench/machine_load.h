#pragma once

#include <QFile>
#include <QTextStream>

namespace bench {

// The machine's load over the last minute, -1 where it cannot be read.
inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QTextStream(&file).readLine().section(u' ', 0, 0).toDouble();
}

} // namespace bench
