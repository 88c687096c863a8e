#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace e2e {

// Writes `steps` as the executable's test script into `home` and gives the environment that
// runs the executable over that home: its own HOME and XDG folders (the runtime folder made
// private), the page server on a free port and the script. Throws when the script cannot be
// written.
QProcessEnvironment scriptedRun(const QString &home, const QStringList &steps);

// One "tessik-test:" line of the driver.
struct StepLine
{
    bool ok = false;
    QString step;
    QString detail;
};

struct ProgramRun
{
    bool finished = false; // false when it had to be killed after the time given
    int exitCode = -1;
    QString output; // everything the program printed, for failure messages
    QList<StepLine> steps;

    // The detail of the first step from index `from` on that starts with `step`.
    std::string detail(const QString &step, qsizetype from = 0) const;
    // The reader states printed by "state", "turn" and "move" steps, in order.
    QList<QJsonObject> states() const;
};

// Starts `program` (with `arguments`) over `home` with `steps` as its script and waits up to
// `limitMs` for it to end; a program still running then is killed.
ProgramRun runScripted(const QString &program, const QString &home, const QStringList &steps,
                       int limitMs, const QStringList &arguments = {});

// As runScripted, with command-line arguments, while this process's event loop keeps running:
// for a program that talks to a service the test itself serves.
ProgramRun runScriptedAlongside(const QString &program, const QStringList &arguments,
                                const QString &home, const QStringList &steps, int limitMs);

// As runScriptedAlongside, telling `onStep` of each step as the program reports it: for a
// service that must answer only once the window has shown something.
ProgramRun runScriptedAlongside(const QString &program, const QStringList &arguments,
                                const QString &home, const QStringList &steps, int limitMs,
                                const std::function<void(const StepLine &)> &onStep);

} // namespace e2e
