#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace e2e {

// Writes `steps` as the executable's test script into `home` and gives the environment that
// runs the executable over that home: its own HOME and XDG folders (the runtime folder made
// private), the page server on a free port and the script. Throws when the script cannot be
// written.
QProcessEnvironment scriptedRun(const QString &home, const QStringList &steps);

} // namespace e2e
