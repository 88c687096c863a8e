#pragma once

#include <QString>
#include <QStringList>

namespace e2e {

// The rows `sql` gives in the SQLite database at `path`, one line each, cells joined by " | ".
// A database that cannot be opened, or a statement it refuses, fails the test.
QStringList databaseRows(const QString &path, const QString &sql);

} // namespace e2e
