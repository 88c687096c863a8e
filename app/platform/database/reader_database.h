#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

struct sqlite3;

namespace app {

// Whose statement SQLite is preparing, as the reader database's authorizer needs to know.
struct SqlAccess
{
    bool service = false;       // the service's own statements: its pragmas and transactions
    bool creatingIndex = false; // the page's statement creates an index, which SQLite fills
};

// The time SQLite has spent on the page's message under way, its steps alone: the time the
// worker takes to hand over rows is bounded by their size instead. The service's own statements
// are not timed.
struct StatementClock
{
    std::chrono::steady_clock::duration spent{};
    std::optional<std::chrono::steady_clock::time_point> stepStarted;
};

// The reader database connection and its transaction flags, driven by the reader database
// protocol one message at a time. It lives on the database worker's thread alone; every failure
// is thrown as std::runtime_error with the text the page receives. The page's SQL may only do
// what the runtime needs: read and write tables and create its tables and indexes. Each of its
// statements is stopped after a few seconds, and rows beyond a size are refused, so that no
// statement holds the connection or the memory of the worker.
class ReaderDatabase
{
public:
    explicit ReaderDatabase(QString path);
    ~ReaderDatabase();
    ReaderDatabase(const ReaderDatabase &) = delete;
    ReaderDatabase &operator=(const ReaderDatabase &) = delete;

    // Handles one message by its "operation" and gives its result.
    QJsonValue handle(const QJsonObject &message);

    static constexpr std::chrono::seconds kStatementTime{5};
    static constexpr qint64 kMaxResultBytes = 64 * 1024 * 1024;

    bool isOpen() const { return connection_ != nullptr; }

private:
    // SQLite's report of the last failed open, read before its connection was closed.
    struct OpenFailure
    {
        int code = 0;
        std::string message;
    };

    // Runs one message; a statement stopped inside a transaction leaves the page to roll back.
    QJsonValue dispatch(const QJsonObject &message);
    QJsonValue dispatch(const QString &operation, const QJsonObject &message);
    // What the page is told of a damaged file: where it is, that it was left alone, what helps.
    std::string damageText(const std::string &reason) const;
    void open();
    void preserveLegacyDatabase();
    void execute(const QJsonObject &message);
    void runScript(const QByteArray &script);
    QJsonArray query(const QJsonObject &message);
    void batch(const QJsonObject &message);
    void runBatch(const QJsonObject &message);
    void begin();
    void commit();
    void rollback();
    void close();
    void dispose();

    void requireConnection() const;
    void run(const char *sql);
    int runOwn(const char *sql);
    bool inAutocommit() const;
    void closeConnection();
    [[noreturn]] void fail() const;

    QString path_;
    sqlite3 *connection_ = nullptr;
    SqlAccess access_;
    StatementClock clock_;
    int openCount_ = 0;
    bool inTransaction_ = false;
    bool rollbackRequired_ = false;
    OpenFailure openFailure_;
};

} // namespace app
