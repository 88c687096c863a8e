#pragma once

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <map>
#include <vector>

namespace bench {

// What the benchmarks read of the machine: its load, and the memory of a process tree.

// The machine's load over the last minute, -1 where it cannot be read.
inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QTextStream(&file).readLine().section(u' ', 0, 0).toDouble();
}

// The memory of process `pid` and of every process under it (a web view's), in MB: the sum of
// their proportional set sizes, so that memory they share is counted once.
inline double treeMemoryMb(qint64 pid)
{
    std::map<qint64, std::vector<qint64>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent is the second field after the command's closing parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields[1].toLongLong()].push_back(process);
    }
    double kilobytes = 0;
    std::vector<qint64> pending{pid};
    while (!pending.empty()) {
        const qint64 process = pending.back();
        pending.pop_back();
        for (const qint64 child : children[process])
            pending.push_back(child);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(process));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &row : rollup.readAll().split('\n')) {
            if (row.startsWith("Pss:"))
                kilobytes += row.mid(4).trimmed().split(' ').value(0).toDouble();
        }
    }
    return kilobytes / 1024;
}

} // namespace bench
