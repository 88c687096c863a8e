#include "await_task.h"
#include "event_loop.h"
#include "platform/database/native_sqlite_service.h"
#include "sqlite_pragma.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <vector>

using namespace app;
using testsupport::pragmaOf;

namespace {

struct Outcome
{
    std::optional<QJsonValue> value;
    QString error;
};

QJsonObject message(const QString &operation, const QJsonValue &statement = QJsonValue(),
                    const QJsonValue &values = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject m{{"id", "page-id"}, {"operation", operation}};
    if (!statement.isNull())
        m.insert("statement", statement);
    if (!values.isUndefined())
        m.insert("values", values);
    return m;
}

QJsonArray one(const char *column, const QJsonValue &value)
{
    return QJsonArray{QJsonObject{{QLatin1String(column), value}}};
}

QString batchOf(const QJsonArray &writes)
{
    return QString::fromUtf8(QJsonDocument(writes).toJson(QJsonDocument::Compact));
}

QJsonObject write(const QString &statement, const QJsonArray &values)
{
    return QJsonObject{{"statement", statement}, {"values", values}};
}

// One service over a database file in a temporary folder.
class Database
{
public:
    explicit Database(const QString &path)
        : path_(path)
    {
        testsupport::awaitTask(service.initialize(path));
    }
    ~Database() { testsupport::awaitTask(service.dispose()); }

    // Far past the service's own bounds: a request that has not ended by then is a hang, not
    // an answer. The time bound of a statement counts only SQLite's steps, so on a loaded
    // machine a request that reads 64 MiB takes much longer than its statement.
    static constexpr int kRequestMs = 180000;

    Outcome ask(const QJsonObject &m)
    {
        Outcome outcome;
        try {
            auto task = service.request(m);
            outcome.value = testsupport::awaitTask(task, kRequestMs);
        } catch (const std::exception &e) {
            outcome.error = QString::fromUtf8(e.what());
        }
        return outcome;
    }
    // Asks and expects success; gives the value.
    QJsonValue ok(const QJsonObject &m)
    {
        const Outcome outcome = ask(m);
        EXPECT_TRUE(outcome.value) << outcome.error.toStdString();
        return outcome.value.value_or(QJsonValue());
    }
    QString error(const QJsonObject &m)
    {
        const Outcome outcome = ask(m);
        EXPECT_FALSE(outcome.value) << QJsonDocument(QJsonArray{*outcome.value}).toJson().data();
        return outcome.error;
    }
    QJsonArray rows(const QString &sql) { return ok(message("query", sql)).toArray(); }

    NativeSqliteService service;

private:
    QString path_;
};

class ReaderDatabaseTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("tessik-readerSQLite.db");
    QString legacy = dir.filePath("vostrane-readerSQLite.db");
};

void makeSqliteFile(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

} // namespace

TEST_F(ReaderDatabaseTest, EveryOperationAnswersItsExactErrors)
{
    Database db(path);
    struct Step
    {
        QJsonObject message;
        QString error; // empty: success with null
    };
    const QList<Step> steps{
        {message("query", "SELECT 1"), "Native SQLite is not open"},
        {message("execute", "SELECT 1"), "Native SQLite is not open"},
        {message("run", "SELECT 1", QJsonArray{}), "Native SQLite is not open"},
        {message("begin"), "Invalid transaction"},
        {message("commit"), "No transaction"},
        {message("batch", batchOf({write("INSERT INTO a VALUES (1)", {})})),
         "SQLite batch requires an open transaction"},
        {message("rollback"), ""},
        {message("vacuum"), "Unknown native SQLite operation"},
        {message("dispose"), "Unknown native SQLite operation"},
        {message("open"), ""},
        {message("execute", "CREATE TABLE a(x); CREATE TABLE b(y)"), ""},
        {message("execute", "INSERT INTO a VALUES (?); INSERT INTO a VALUES (?)", QJsonArray{1, 2}),
         "SQLite statement with values must be a single statement"},
        {message("run", "INSERT INTO a VALUES (?)", QJsonArray{1}), ""},
        {message("execute", 5), "SQLite statement must be a text"},
        {message("query", "SELECT * FROM a", "x"), "SQLite values must be an array"},
        {message("query", "SELEC 1"), "near \"SELEC\": syntax error"},
        {message("run", "INSERT INTO missing VALUES (1)", QJsonArray{}), "no such table: missing"},
        {message("begin"), ""},
        {message("begin"), "Invalid transaction"},
        {message("commit"), ""},
        {message("commit"), "No transaction"},
        {message("batch", batchOf({write("INSERT INTO a VALUES (2)", {})})),
         "SQLite batch requires an open transaction"},
        {message("close"), ""},
        {message("query", "SELECT 1"), "Native SQLite is not open"},
        {message("close"), ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(QJsonDocument(step.message).toJson(QJsonDocument::Compact).toStdString());
        const Outcome outcome = db.ask(step.message);
        if (step.error.isEmpty()) {
            ASSERT_TRUE(outcome.value) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.value->isNull());
        } else {
            EXPECT_FALSE(outcome.value);
            EXPECT_EQ(outcome.error, step.error);
        }
    }
    db.ok(message("open"));
    EXPECT_EQ(db.rows("SELECT x FROM a"), one("x", 1))
        << "a batch outside a transaction changes nothing and needs no rollback";
}

TEST_F(ReaderDatabaseTest, OpenIsCountedAndTheLastCloseRollsBack)
{
    Database db(path);
    db.ok(message("open"));
    db.ok(message("open"));
    db.ok(message("execute", "CREATE TABLE t(x)"));
    db.ok(message("close"));
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM t"), one("n", 0));
    db.ok(message("begin"));
    db.ok(message("batch", batchOf({write("INSERT INTO t VALUES (?)", {1})})));
    db.ok(message("close"));
    EXPECT_EQ(db.error(message("query", "SELECT 1")), "Native SQLite is not open");
    db.ok(message("close"));
    db.ok(message("open"));
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM t"), one("n", 0));
    EXPECT_EQ(db.error(message("commit")), "No transaction") << "the close ended the transaction";
}

TEST_F(ReaderDatabaseTest, ValuesRoundTripWithTheirTypes)
{
    Database db(path);
    db.ok(message("open"));
    db.ok(message("execute", "CREATE TABLE v(i, r, t, n, b)"));
    db.ok(message("run", "INSERT INTO v VALUES (?, ?, ?, ?, ?)",
                  QJsonArray{9007199254740993LL, 1.5, "tëxt", QJsonValue(), QJsonArray{0, 255}}));
    db.ok(message("begin"));
    db.ok(message("batch", batchOf({write("  insert INTO v VALUES (?, ?, ?, ?, NULL)",
                                          {-4, 0.25, "b", QJsonValue()})})));
    db.ok(message("commit"));
    const QJsonArray rows = db.rows("SELECT * FROM v ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject first = rows[0].toObject();
    EXPECT_EQ(first["i"].toInteger(), 9007199254740993LL);
    EXPECT_EQ(first["r"].toDouble(), 1.5);
    EXPECT_EQ(first["t"].toString(), "tëxt");
    EXPECT_TRUE(first["n"].isNull());
    EXPECT_EQ(first["b"].toArray(), (QJsonArray{0, 255}));
    EXPECT_EQ(rows[1].toObject()["i"].toInteger(), -4);
}

TEST_F(ReaderDatabaseTest, AFailedBatchRollsBackAndBlocksUntilRollback)
{
    Database db(path);
    db.ok(message("open"));
    db.ok(message("execute", "CREATE TABLE t(x UNIQUE)"));
    QJsonArray tooMany;
    for (int i = 0; i < 65; ++i)
        tooMany.append(write("INSERT INTO t VALUES (?)", {i}));
    QJsonArray thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.append(i);
    const QList<QJsonValue> payloads{
        batchOf(tooMany),
        batchOf({}),
        QStringLiteral("{}"),
        QStringLiteral("[{\"statement\": \"INSERT INTO t VALUES (1)\", \"values\": [] "),
        QString(262'145, QLatin1Char(' ')),
        5,
        batchOf({write("SELECT 1", {})}),
        batchOf({write("INSERT INTO t VALUES (?)", thousand)}),
        batchOf({write("INSERT INTO t VALUES (?)", {true})}),
        batchOf({write("INSERT INTO t VALUES (?)", {QJsonValue(QJsonArray{1})})}),
        batchOf({write("INSERT INTO t VALUES (?)", {QJsonValue(QJsonObject{})})}),
        batchOf({QJsonObject{{"statement", "INSERT INTO t VALUES (1)"}}}),
        batchOf({QStringLiteral("INSERT INTO t VALUES (1)")}),
        batchOf({write("INSERT INTO t VALUES (?)", {7}), write("INSERT INTO t VALUES (?)", {7})}),
        batchOf({write("INSERTX INTO t VALUES (1)", {})}),
    };
    for (const QJsonValue &payload : payloads) {
        SCOPED_TRACE(payload.toString().left(80).toStdString());
        db.ok(message("begin"));
        db.ok(message("run", "INSERT INTO t VALUES (?)", QJsonArray{100}));
        EXPECT_EQ(db.error(message("batch", payload)),
                  "Native SQLite write batch failed; rollback required");
        EXPECT_EQ(db.error(message("query", "SELECT 1")),
                  "SQLite transaction failed; rollback required");
        EXPECT_EQ(db.error(message("begin")), "SQLite transaction failed; rollback required");
        db.ok(message("rollback"));
        EXPECT_EQ(db.rows("SELECT count(*) AS n FROM t"), one("n", 0));
        EXPECT_EQ(db.error(message("batch", batchOf({write("INSERT INTO t VALUES (1)", {})}))),
                  "SQLite batch requires an open transaction");
    }
}

TEST_F(ReaderDatabaseTest, RequestsAreAnsweredInTheOrderTheyWereSent)
{
    Database db(path);
    db.ok(message("open"));
    db.ok(message("execute", "CREATE TABLE t(x)"));
    std::vector<QCoro::Task<QJsonValue>> tasks;
    for (int i = 0; i < 200; ++i)
        tasks.push_back(
            db.service.request(message("run", "INSERT INTO t VALUES (?)", QJsonArray{i})));
    for (auto &task : tasks)
        EXPECT_TRUE(testsupport::awaitTask(task).isNull());
    const QJsonArray rows = db.rows("SELECT x FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rows[i].toObject()["x"].toInt(), i);
}

TEST_F(ReaderDatabaseTest, UserVersionIsSetOnlyOnAFreshDatabase)
{
    {
        Database db(path);
        db.ok(message("open"));
        EXPECT_EQ(pragmaOf(path, "user_version"), "1");
        EXPECT_EQ(db.error(message("query", "PRAGMA user_version")), "not authorized");
    }
    const QString other = dir.filePath("seven.db");
    makeSqliteFile(other, "PRAGMA user_version = 7");
    Database db(other);
    db.ok(message("open"));
    EXPECT_EQ(pragmaOf(other, "user_version"), "7");
}

// A damaged file is reported as such, with where it is and what helps, and left as it was; the
// service's own refusals keep their texts.
TEST_F(ReaderDatabaseTest, ADamagedFileIsNamedAndKeptAsItIs)
{
    const auto damaged = [&](const char *reason) {
        return "The library's database is damaged (" + QString::fromLatin1(reason) +
               "). It was kept as it is, at " + path +
               ". To recover, quit, move that file aside and import your latest backup: the "
               "README's \"Recovering a damaged library\" gives the steps.";
    };
    const auto bytesOf = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    {
        Database db(path);
        EXPECT_EQ(db.error(message("open")), damaged("file is not a database"));
        EXPECT_EQ(db.error(message("query", "SELECT 1")), "Native SQLite is not open");
    }
    EXPECT_EQ(bytesOf(), QByteArray(8192, 'x'));

    // A database whose table's first page was overwritten: its header still reads.
    QFile::remove(path);
    makeSqliteFile(path, "PRAGMA page_size = 4096; PRAGMA user_version = 1;"
                         "CREATE TABLE books (id TEXT); INSERT INTO books VALUES ('a'), ('b');");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(4096));
        file.write(QByteArray(4096, '\xff'));
    }
    const QByteArray broken = bytesOf();
    {
        Database db(path);
        db.ok(message("open"));
        EXPECT_EQ(db.error(message("query", "SELECT id FROM books")),
                  damaged("database disk image is malformed"));
        EXPECT_EQ(db.error(message("query", "SELECT title FROM books")),
                  "no such column: title");
    }
    EXPECT_EQ(bytesOf(), broken);
}

// The kinds of statement the runtime sends, its migrations included, pass the page's
// allow-list; the service's own foreign key setting holds for them.
TEST_F(ReaderDatabaseTest, TheRuntimesKindsOfStatementRun)
{
    Database db(path);
    db.ok(message("open"));
    db.ok(message("begin"));
    db.ok(message("execute", R"SQL(
        CREATE TABLE IF NOT EXISTS versions (id INTEGER PRIMARY KEY CHECK (id = 1), v INTEGER);
        CREATE TABLE books (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', n REAL);
        CREATE TABLE marks (book_id TEXT NOT NULL REFERENCES books (id) ON DELETE CASCADE,
                            at INTEGER, PRIMARY KEY (book_id, at));
        CREATE INDEX books_title ON books (title = '', title DESC, id);
        CREATE UNIQUE INDEX books_n ON books (n);
    )SQL"));
    db.ok(message("batch",
                  batchOf({write("INSERT INTO versions (id, v) VALUES (1, ?) ON CONFLICT (id) "
                                 "DO UPDATE SET v = excluded.v",
                                 {2}),
                           write("REPLACE INTO books (id, title, n) VALUES (?, ?, ?)",
                                 {"b1", "Harbour_1", 1}),
                           write("INSERT INTO marks (book_id, at) VALUES (?, ?)", {"b1", 5}),
                           write("UPDATE books SET n = max(n, ?), title = coalesce(title, ?) "
                                 "WHERE id = ?",
                                 {3, "x", "b1"})})));
    db.ok(message("commit"));
    EXPECT_EQ(db.rows("SELECT (SELECT count(*) FROM books WHERE title LIKE 'harbour\\_%' "
                      "ESCAPE '\\') AS n, (SELECT max(n) FROM books) AS top"),
              (QJsonArray{QJsonObject{{"n", 1}, {"top", 3.0}}}));
    db.ok(message("run", "DELETE FROM books WHERE id = ?", QJsonArray{"b1"}));
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM marks"), one("n", 0));

    // A new index is filled; a REINDEX of its own, even right after it, is refused.
    EXPECT_EQ(db.error(message("execute", "CREATE INDEX marks_at ON marks (at); REINDEX")),
              "not authorized");
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name = 'marks_at'"),
              one("name", "marks_at"));
}

// A page statement that would run for minutes is stopped at its bound and rows beyond the size
// bound are refused; the connection answers at once after either, inside a transaction too.
TEST_F(ReaderDatabaseTest, ThePagesStatementsAreBoundedInTimeAndSize)
{
    makeSqliteFile(path, R"SQL(
        CREATE TABLE n (x INTEGER);
        WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)
            INSERT INTO n SELECT x FROM c;
        CREATE TABLE big (t TEXT);
        WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)
            INSERT INTO big SELECT hex(randomblob(512)) FROM c;
    )SQL");
    Database db(path);
    db.ok(message("open"));
    const QString tooLong = "SQLite statement ran longer than 5 seconds and was stopped";
    const QString tooLarge = "SQLite result is larger than 64 MiB; read fewer rows at a time";

    EXPECT_EQ(db.error(message("query", "SELECT count(*) AS c FROM n a, n b, n c")), tooLong);
    EXPECT_EQ(db.rows("SELECT 1 AS one"), one("one", 1));
    EXPECT_EQ(db.error(message("query", "SELECT t FROM big")), tooLarge);
    EXPECT_EQ(db.rows("SELECT count(*) AS c FROM big"), one("c", 100000));
    EXPECT_EQ(db.rows("SELECT t FROM big LIMIT 1").first().toObject().value("t").toString().size(),
              1024);

    db.ok(message("begin"));
    db.ok(message("run", "INSERT INTO n (x) VALUES (?)", QJsonArray{0}));
    EXPECT_EQ(db.error(message("run", "INSERT INTO n SELECT a.x FROM n a, n b, n c WHERE a.x > ?",
                               QJsonArray{-1})),
              tooLong);
    db.ok(message("rollback"));
    EXPECT_EQ(db.rows("SELECT count(*) AS c FROM n"), one("c", 1000)) << "nothing was kept";
    db.ok(message("begin"));
    db.ok(message("run", "INSERT INTO n (x) VALUES (?)", QJsonArray{0}));
    db.ok(message("commit"));
    EXPECT_EQ(db.rows("SELECT count(*) AS c FROM n"), one("c", 1001));
}

TEST_F(ReaderDatabaseTest, ThePageCannotReachOtherDatabaseFiles)
{
    Database db(path);
    db.ok(message("open"));
    const QString other = dir.filePath("other.db");
    EXPECT_EQ(db.error(message("execute", "ATTACH DATABASE '" + other + "' AS o")),
              "not authorized");
    EXPECT_EQ(db.error(message("run", "ATTACH DATABASE ? AS o", QJsonArray{other})),
              "not authorized");
    EXPECT_EQ(db.error(message("execute", "DETACH DATABASE main")), "not authorized");
    EXPECT_FALSE(QFileInfo::exists(other));
    db.ok(message("execute", "CREATE TABLE t(x)"));
    EXPECT_FALSE(db.ask(message("execute", "VACUUM INTO '" + other + "'")).value);
    EXPECT_FALSE(QFileInfo::exists(other));
}

TEST_F(ReaderDatabaseTest, DisposeClosesTheServiceAndDropsAnOpenTransaction)
{
    {
        Database db(path);
        db.ok(message("open"));
        db.ok(message("execute", "CREATE TABLE t(x)"));
        db.ok(message("begin"));
        db.ok(message("run", "INSERT INTO t VALUES (1)", QJsonArray{}));
        testsupport::awaitTask(db.service.dispose());
        EXPECT_TRUE(db.service.isClosed());
        EXPECT_EQ(db.error(message("open")), "Native SQLite is closed");
        testsupport::awaitTask(db.service.dispose());
    }
    Database db(path);
    db.ok(message("open"));
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM t"), one("n", 0));
}

TEST_F(ReaderDatabaseTest, TheLegacyFileIsMovedOnlyWhenThatLosesNothing)
{
    makeSqliteFile(legacy, "CREATE TABLE old(x); INSERT INTO old VALUES (42)");
    {
        Database db(path);
        db.ok(message("open"));
        EXPECT_EQ(db.rows("SELECT x FROM old"), one("x", 42));
    }
    EXPECT_FALSE(QFileInfo::exists(legacy));

    makeSqliteFile(legacy, "CREATE TABLE other(y)");
    const QByteArray before = [&] {
        QFile f(legacy);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    {
        Database db(path);
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(db.error(message("open")),
                      "Both old and new reader databases exist; no data was overwritten");
        EXPECT_EQ(db.error(message("query", "SELECT 1")), "Native SQLite is not open");
    }
    QFile after(legacy);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    after.close();
}

TEST_F(ReaderDatabaseTest, ABusyLegacyFileIsLeftInPlace)
{
    makeSqliteFile(legacy,
                   "PRAGMA journal_mode=WAL; CREATE TABLE old(x); INSERT INTO old VALUES (1)");
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(legacy.toUtf8().constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT * FROM old;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "INSERT INTO old VALUES (2)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
        Database db(path);
        EXPECT_EQ(db.error(message("open")), "Legacy reader database is busy; restart to retry");
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(QFileInfo::exists(legacy));
    Database db(path);
    db.ok(message("open"));
    EXPECT_EQ(db.rows("SELECT count(*) AS n FROM old"), one("n", 2));
}

TEST_F(ReaderDatabaseTest, DatabasePathIsPrivateAndRefusesBadNamespacesAndLinks)
{
    const QString library = dir.filePath("library");
    const QString scope(64, QLatin1Char('c'));
    EXPECT_EQ(NativeSqliteService::readerDatabasePath(library, std::nullopt),
              library + "/CapacitorDatabase/tessik-readerSQLite.db");
    const QString scoped = NativeSqliteService::readerDatabasePath(library, scope);
    EXPECT_EQ(scoped, library + "/CapacitorDatabase/accounts/" + scope + "/tessik-readerSQLite.db");
    EXPECT_EQ(QFileInfo(QFileInfo(scoped).absolutePath()).permissions() & 0x0777, 0x0700);

    for (const QString &bad :
         {QString(64, QLatin1Char('C')), QString(63, QLatin1Char('a')), QStringLiteral("../x")}) {
        try {
            NativeSqliteService::readerDatabasePath(library, bad);
            ADD_FAILURE() << bad.toStdString();
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Invalid account workspace.");
        }
    }
    const QString linkedScope(64, QLatin1Char('d'));
    QDir().mkpath(dir.filePath("elsewhere"));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"),
                            library + "/CapacitorDatabase/accounts/" + linkedScope));
    try {
        NativeSqliteService::readerDatabasePath(library, linkedScope);
        ADD_FAILURE() << "a linked account folder was accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Account storage cannot use links.");
    }
}

// Runs in a child process started by the test below, which kills it mid-transaction.
TEST(ReaderDatabaseCrash, ChildWritesThenWaitsToBeKilled)
{
    const QString path = qEnvironmentVariable("TESSIK_CRASH_CHILD_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as the child of the crash test";
    Database db(path);
    db.ok(message("open"));
    db.ok(message("execute", "CREATE TABLE t(x)"));
    db.ok(message("begin"));
    db.ok(message("batch", batchOf({write("INSERT INTO t VALUES (?)", {1}),
                                    write("INSERT INTO t VALUES (?)", {2})})));
    db.ok(message("commit"));
    db.ok(message("begin"));
    db.ok(message("batch", batchOf({write("INSERT INTO t VALUES (?)", {3})})));
    db.ok(message("run", "UPDATE t SET x = x + 100", QJsonArray{}));
    fputs("READY\n", stdout);
    fflush(stdout);
    testsupport::waitUntil([] { return false; }, 60000);
}

TEST_F(ReaderDatabaseTest, ACrashMidTransactionLosesNothingCommitted)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSIK_CRASH_CHILD_DB", path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ReaderDatabaseCrash.ChildWritesThenWaitsToBeKilled"});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return child.readAllStandardOutput().contains("READY") ||
                   child.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(child.state(), QProcess::Running);
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));

    Database db(path);
    db.ok(message("open"));
    EXPECT_EQ(pragmaOf(path, "integrity_check"), "ok");
    EXPECT_EQ(db.rows("SELECT x FROM t ORDER BY x"),
              (QJsonArray{QJsonObject{{"x", 1}}, QJsonObject{{"x", 2}}}));
}
