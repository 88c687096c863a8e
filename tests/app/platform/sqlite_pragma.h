#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace testsupport {

// The first value a pragma reads in a database file, through a read-only connection of the
// test's own (the page may run no pragma); empty when the file cannot be read.
inline QString pragmaOf(const QString &path, const char *pragma)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    QString value;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, (QByteArray("PRAGMA ") + pragma).constData(), -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

} // namespace testsupport
