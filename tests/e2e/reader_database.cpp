#include "reader_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace e2e {

QStringList databaseRows(const QString &path, const QString &sql)
{
    QStringList lines;
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    if (path.isEmpty() ||
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "no database at \"" << path.toStdString() << '"';
        sqlite3_close(db);
        return lines;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql.toStdString();
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        QStringList cells;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto *text =
                reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            cells << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
        }
        lines << cells.join(" | ");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return lines;
}

} // namespace e2e
