#include "await_task.h"
#include "event_loop.h"
#include "platform/database/native_sqlite_service.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

using namespace app;

namespace {

QJsonObject message(const QString &operation, const QString &statement = {})
{
    QJsonObject m{{"operation", operation}};
    if (!statement.isEmpty())
        m.insert("statement", statement);
    if (operation == QLatin1String("run"))
        m.insert("values", QJsonArray{});
    return m;
}

struct Outcome
{
    bool done = false;
    QString error;
};

std::shared_ptr<Outcome> watch(QCoro::Task<QJsonValue> task)
{
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<QJsonValue> inner, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (const std::exception &e) {
            out->error = QString::fromUtf8(e.what());
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

int rowCount(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return count;
}

} // namespace

// The service goes while its worker is stuck behind another connection's write lock: its waits
// fail at once instead of hanging, the UI loop is not held until the worker ends, and the
// write that was already posted still lands once the lock is released.
TEST(ReaderDatabaseShutdown, AServiceEndedMidStatementReleasesItsWaitsAndLosesNoWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tessik-readerSQLite.db");
    auto service = std::make_unique<NativeSqliteService>();
    testsupport::awaitTask(service->initialize(path));
    testsupport::awaitTask(service->request(message("open")));
    testsupport::awaitTask(service->request(message("execute", "CREATE TABLE t(x)")));

    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(holder);

    auto insert = watch(service->request(message("run", "INSERT INTO t VALUES (1)")));
    service.reset();
    ASSERT_TRUE(insert->done);
    EXPECT_EQ(insert->error, "Native SQLite is closed");

    // Had the destructor waited for the worker, the insert would have given up on the lock.
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount(holder) == 1; }, 10000));
    sqlite3_close(holder);
}
