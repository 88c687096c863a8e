#include "platform/database/reader_database.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace app {

namespace {

constexpr qsizetype kMaxBatchBytes = 262'144;
constexpr qsizetype kMaxBatchWrites = 64;
constexpr qsizetype kMaxBatchValues = 999;
// The longest statement text the page may send: as long as a whole batch.
constexpr qsizetype kMaxStatementBytes = kMaxBatchBytes;
// Far deeper than any expression of the runtime, far below what strains the worker's stack.
constexpr int kMaxExpressionDepth = 100;

// The functions of the runtime's statements. Every other one is refused to the page, above all
// those that reach native memory, files or code (fts3_tokenizer, load_extension). The JSON ones
// let a long list of small rows cross as one text, to the page per group and from the page as a
// list that json_each reads ("->>" takes a row's values): each row crossing on its own costs far
// more than SQLite's writing of it.
constexpr std::array<const char *, 7> kPageFunctions{
    "coalesce", "count", "like", "max", "json_array", "json_group_array", "->>"};

constexpr char kTooLong[] = "SQLite statement ran longer than 5 seconds and was stopped";
constexpr char kTooLarge[] = "SQLite result is larger than 64 MiB; read fewer rows at a time";
// Virtual machine steps between looks at the clock.
constexpr int kProgressSteps = 1000;

[[noreturn]] void raise(const char *message)
{
    throw std::runtime_error(message);
}

QString legacyPath(const QString &path)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/vostrane-readerSQLite.db");
}

bool isPageFunction(const char *name)
{
    return name &&
           std::any_of(kPageFunctions.begin(), kPageFunctions.end(),
                       [name](const char *page) { return sqlite3_stricmp(page, name) == 0; });
}

bool isSqliteTable(const char *table)
{
    return table && sqlite3_strnicmp(table, "sqlite_", 7) == 0;
}

bool isSchemaTable(const char *table)
{
    return table && (sqlite3_stricmp(table, "sqlite_master") == 0 ||
                     sqlite3_stricmp(table, "sqlite_schema") == 0);
}

// The page may run what the runtime needs: reads, writes of its tables and the CREATE TABLE and
// CREATE INDEX of its migrations. Nothing else: no pragma, no transaction control of its own
// (the protocol's "begin", "commit" and "rollback" run the service's), no ATTACH or DETACH, no
// DROP, ALTER, trigger, view, virtual table, temporary object, VACUUM, ANALYZE or REINDEX.
int pageAccess(SqlAccess &access, int action, const char *first, const char *second)
{
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_CREATE_TABLE:
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // CREATE writes the schema table, which SQLite itself keeps from every other write
        // while the connection is defensive. SQLite's other tables (sequences, statistics) are
        // not the page's to write.
        return isSqliteTable(first) && !isSchemaTable(first) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
        access.creatingIndex = true;
        return SQLITE_OK;
    case SQLITE_REINDEX:
        // SQLite fills a new index through the same check as REINDEX.
        return access.creatingIndex ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        return isPageFunction(second) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

int authorize(void *data, int action, const char *first, const char *second, const char *,
              const char *)
{
    auto *access = static_cast<SqlAccess *>(data);
    return access->service ? SQLITE_OK : pageAccess(*access, action, first, second);
}

// Stops the page's statement once SQLite has spent its time on it.
int onProgress(void *data)
{
    const auto *clock = static_cast<const StatementClock *>(data);
    if (!clock->stepStarted)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    return clock->spent + (now - *clock->stepStarted) > ReaderDatabase::kStatementTime ? 1 : 0;
}

// Starts the clock afresh for the page's message handled in its scope.
class PageStatementTime
{
public:
    explicit PageStatementTime(StatementClock &clock)
        : clock_(clock)
    {
        clock_ = StatementClock{};
    }
    ~PageStatementTime() { clock_ = StatementClock{}; }
    PageStatementTime(const PageStatementTime &) = delete;
    PageStatementTime &operator=(const PageStatementTime &) = delete;

private:
    StatementClock &clock_;
};

// Marks the statements prepared in its scope as the service's own.
class ServiceStatements
{
public:
    explicit ServiceStatements(SqlAccess &access)
        : access_(access)
        , outer_(access.service)
    {
        access_.service = true;
    }
    ~ServiceStatements() { access_.service = outer_; }
    ServiceStatements(const ServiceStatements &) = delete;
    ServiceStatements &operator=(const ServiceStatements &) = delete;

private:
    SqlAccess &access_;
    bool outer_;
};

// Closes what SQL could reach beyond the rows of the file: edits that corrupt the schema, the
// FTS3 tokenizer's function pointers, functions that a stored schema names, extension loading,
// other database files, and statements, expressions or parameter lists beyond the protocol's.
void secure(sqlite3 *db)
{
    const std::array<std::pair<int, int>, 4> settings{{
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    }};
    for (const auto &[option, wanted] : settings) {
        int applied = -1;
        if (sqlite3_db_config(db, option, wanted, &applied) != SQLITE_OK || applied != wanted)
            raise("The reader database could not be secured");
    }
    const std::array<std::pair<int, int>, 4> limits{{
        {SQLITE_LIMIT_SQL_LENGTH, int(kMaxStatementBytes)},
        {SQLITE_LIMIT_EXPR_DEPTH, kMaxExpressionDepth},
        {SQLITE_LIMIT_ATTACHED, 0},
        {SQLITE_LIMIT_VARIABLE_NUMBER, int(kMaxBatchValues)},
    }};
    for (const auto &[limit, wanted] : limits) {
        sqlite3_limit(db, limit, wanted);
        if (sqlite3_limit(db, limit, -1) != wanted)
            raise("The reader database could not be secured");
    }
}

bool isBlank(const char *tail)
{
    for (; *tail; ++tail) {
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
            return false;
    }
    return true;
}

// One prepared statement, finalised when it goes out of scope. The access is the connection's
// authorizer state, absent on a connection without one.
class Statement
{
public:
    // Prepares text, which must hold exactly one statement. A page's statement counts its steps
    // on the clock.
    Statement(sqlite3 *db, SqlAccess *access, const QByteArray &text,
              StatementClock *clock = nullptr)
        : Statement(db, access, text.constData(), clock)
    {
        if (!statement_)
            raise("SQLite statement is empty");
        // A delegating constructor's object is whole: its destructor finalizes the statement.
        if (!isBlank(tail_))
            raise("SQLite statement with values must be a single statement");
    }
    // Prepares the first statement of a text that ends with a zero byte; the next one starts
    // at tail(). A text of only spaces, comments or semicolons prepares nothing.
    Statement(sqlite3 *db, SqlAccess *access, const char *text, StatementClock *clock = nullptr)
        : db_(db)
        , clock_(clock)
    {
        if (access)
            access->creatingIndex = false;
        if (sqlite3_prepare_v2(db, text, -1, &statement_, &tail_) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(const QJsonArray &values)
    {
        for (int i = 0; i < values.size(); ++i)
            check(bindOne(i + 1, values.at(i)));
    }

    bool isEmpty() const { return !statement_; }
    const char *tail() const { return tail_; }

    // Runs the statement to its end and drops its rows.
    void run()
    {
        while (step()) {
        }
    }

    // The rows, refused once they hold more than the page may receive.
    QJsonArray rows()
    {
        QJsonArray rows;
        qint64 bytes = 0;
        while (step()) {
            bytes += rowBytes();
            if (bytes > ReaderDatabase::kMaxResultBytes)
                raise(kTooLarge);
            rows.append(row());
        }
        return rows;
    }

private:
    int bindOne(int index, const QJsonValue &value)
    {
        switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return sqlite3_bind_null(statement_, index);
        case QJsonValue::Bool:
            return sqlite3_bind_int(statement_, index, value.toBool() ? 1 : 0);
        case QJsonValue::Double:
            if (value.toVariant().typeId() == QMetaType::LongLong)
                return sqlite3_bind_int64(statement_, index, value.toInteger());
            return sqlite3_bind_double(statement_, index, value.toDouble());
        case QJsonValue::String: {
            const QByteArray text = value.toString().toUtf8();
            return sqlite3_bind_text64(statement_, index, text.constData(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        case QJsonValue::Array:
            return bindBlob(index, value.toArray());
        case QJsonValue::Object:
            break;
        }
        raise("Unsupported SQLite value");
    }

    // A list of byte values is a blob, the form in which query answers give blobs back.
    int bindBlob(int index, const QJsonArray &bytes)
    {
        QByteArray blob;
        for (const QJsonValue &byte : bytes) {
            const double number = byte.toDouble(-1);
            if (!byte.isDouble() || number < 0 || number > 255 || std::trunc(number) != number)
                raise("Unsupported SQLite value");
            blob.append(char(int(number)));
        }
        return sqlite3_bind_blob64(statement_, index, blob.constData(), blob.size(),
                                   SQLITE_TRANSIENT);
    }

    // Whether a row came; the progress handler's stop is told as such.
    bool step()
    {
        if (clock_)
            clock_->stepStarted = std::chrono::steady_clock::now();
        const int result = sqlite3_step(statement_);
        if (clock_) {
            clock_->spent += std::chrono::steady_clock::now() - *clock_->stepStarted;
            clock_->stepStarted.reset();
        }
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        if (result == SQLITE_INTERRUPT)
            raise(kTooLong);
        throw std::runtime_error(sqlite3_errmsg(db_));
    }

    // The row's size as SQLite holds it: names, texts and blobs, and eight bytes a number.
    qint64 rowBytes() const
    {
        qint64 bytes = 0;
        for (int column = 0; column < sqlite3_column_count(statement_); ++column) {
            bytes += qint64(std::strlen(sqlite3_column_name(statement_, column)));
            const int type = sqlite3_column_type(statement_, column);
            bytes += type == SQLITE_TEXT || type == SQLITE_BLOB
                         ? sqlite3_column_bytes(statement_, column)
                         : 8;
        }
        return bytes;
    }

    QJsonObject row() const
    {
        QJsonObject row;
        for (int column = 0; column < sqlite3_column_count(statement_); ++column)
            row.insert(QString::fromUtf8(sqlite3_column_name(statement_, column)), cell(column));
        return row;
    }

    QJsonValue cell(int column) const
    {
        switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER:
            return qint64(sqlite3_column_int64(statement_, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement_, column);
        case SQLITE_TEXT:
            return QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement_, column)),
                sqlite3_column_bytes(statement_, column));
        case SQLITE_BLOB: {
            const auto *data =
                static_cast<const unsigned char *>(sqlite3_column_blob(statement_, column));
            QJsonArray bytes;
            for (int i = 0; i < sqlite3_column_bytes(statement_, column); ++i)
                bytes.append(int(data[i]));
            return bytes;
        }
        default:
            return QJsonValue(QJsonValue::Null);
        }
    }

    void check(int result) const
    {
        if (result != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3 *db_;
    StatementClock *clock_;
    sqlite3_stmt *statement_ = nullptr;
    const char *tail_ = nullptr;
};

// The statement text in UTF-8.
QByteArray statementText(const QJsonObject &message)
{
    const QJsonValue statement = message.value(QStringLiteral("statement"));
    if (!statement.isString())
        raise("SQLite statement must be a text");
    QByteArray text = statement.toString().toUtf8();
    if (text.size() > kMaxStatementBytes)
        raise("SQLite statement is too long");
    return text;
}

QJsonArray statementValues(const QJsonObject &message)
{
    const QJsonValue values = message.value(QStringLiteral("values"));
    if (values.isUndefined())
        return {};
    if (!values.isArray())
        raise("SQLite values must be an array");
    return values.toArray();
}

bool isBatchValue(const QJsonValue &value)
{
    return value.isNull() || value.isString() ||
           (value.isDouble() && std::isfinite(value.toDouble()));
}

bool isBatchWrite(const QJsonValue &write)
{
    static const QRegularExpression writeStatement(
        QStringLiteral("^\\s*(INSERT|UPDATE|DELETE|REPLACE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (!write.isObject())
        return false;
    const QJsonObject object = write.toObject();
    const QJsonValue statement = object.value(QStringLiteral("statement"));
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!statement.isString() || !writeStatement.match(statement.toString()).hasMatch() ||
        !values.isArray() || values.toArray().size() > kMaxBatchValues)
        return false;
    const QJsonArray list = values.toArray();
    return std::all_of(list.begin(), list.end(), isBatchValue);
}

// SQLite found the file to be no database, or pages of it broken: no retry mends that.
bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

ReaderDatabase::ReaderDatabase(QString path)
    : path_(std::move(path))
{}

ReaderDatabase::~ReaderDatabase()
{
    closeConnection();
}

QJsonValue ReaderDatabase::handle(const QJsonObject &message)
{
    try {
        return dispatch(message);
    } catch (const std::runtime_error &failure) {
        const bool open = connection_ != nullptr;
        const int code = open ? sqlite3_extended_errcode(connection_) : openFailure_.code;
        const std::string reason = open ? sqlite3_errmsg(connection_) : openFailure_.message;
        // Only SQLite's own report of this very failure, not a later refusal of ours.
        if (isDamage(code) && reason == failure.what())
            throw std::runtime_error(damageText(reason));
        throw;
    }
}

std::string ReaderDatabase::damageText(const std::string &reason) const
{
    return "The library's database is damaged (" + reason + "). It was kept as it is, at " +
           path_.toStdString() +
           ". To recover, quit, move that file aside and import your latest backup: the README's "
           "\"Recovering a damaged library\" gives the steps.";
}

QJsonValue ReaderDatabase::dispatch(const QJsonObject &message)
{
    const QString operation = message.value(QStringLiteral("operation")).toString();
    const bool releases = operation == QLatin1String("rollback") ||
                          operation == QLatin1String("close") ||
                          operation == QLatin1String("dispose");
    if (rollbackRequired_ && !releases)
        raise("SQLite transaction failed; rollback required");
    try {
        return dispatch(operation, message);
    } catch (...) {
        // A stopped statement may have ended the transaction: the page must roll back first.
        if (inTransaction_ && inAutocommit())
            rollbackRequired_ = true;
        throw;
    }
}

QJsonValue ReaderDatabase::dispatch(const QString &operation, const QJsonObject &message)
{
    if (operation == QLatin1String("open"))
        open();
    else if (operation == QLatin1String("execute") || operation == QLatin1String("run"))
        execute(message);
    else if (operation == QLatin1String("query"))
        return query(message);
    else if (operation == QLatin1String("batch"))
        batch(message);
    else if (operation == QLatin1String("begin"))
        begin();
    else if (operation == QLatin1String("commit"))
        commit();
    else if (operation == QLatin1String("rollback"))
        rollback();
    else if (operation == QLatin1String("close"))
        close();
    else if (operation == QLatin1String("dispose"))
        dispose();
    else
        raise("Unknown native SQLite operation");
    return QJsonValue(QJsonValue::Null);
}

void ReaderDatabase::open()
{
    if (!connection_) {
        preserveLegacyDatabase();
        const QByteArray file = path_.toUtf8();
        const int opened = sqlite3_open_v2(file.constData(), &connection_,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        try {
            if (opened != SQLITE_OK)
                fail();
            secure(connection_);
            sqlite3_set_authorizer(connection_, authorize, &access_);
            sqlite3_progress_handler(connection_, kProgressSteps, onProgress, &clock_);
            run("PRAGMA busy_timeout = 5000");
            run("PRAGMA foreign_keys = ON");
            const ServiceStatements own(access_);
            Statement version(connection_, &access_, "PRAGMA user_version");
            const QJsonArray rows = version.rows();
            if (rows.first().toObject().value(QStringLiteral("user_version")).toInteger() == 0)
                run("PRAGMA user_version = 1");
        } catch (...) {
            openFailure_ = {sqlite3_extended_errcode(connection_), sqlite3_errmsg(connection_)};
            closeConnection();
            throw;
        }
    }
    ++openCount_;
}

void ReaderDatabase::preserveLegacyDatabase()
{
    const QString legacy = legacyPath(path_);
    if (!QFileInfo::exists(legacy))
        return;
    if (QFileInfo::exists(path_))
        raise("Both old and new reader databases exist; no data was overwritten");
    sqlite3 *old = nullptr;
    const QByteArray file = legacy.toUtf8();
    bool idle = false;
    if (sqlite3_open_v2(file.constData(), &old, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        try {
            Statement checkpoint(old, nullptr, "PRAGMA wal_checkpoint(TRUNCATE)");
            const QJsonArray rows = checkpoint.rows();
            idle = !rows.isEmpty() && rows.first().toObject().value(QStringLiteral("busy")) == 0;
        } catch (const std::exception &) {
            idle = false;
        }
    }
    sqlite3_close_v2(old);
    if (!idle)
        raise("Legacy reader database is busy; restart to retry");
    if (QFileInfo(legacy + QStringLiteral("-wal")).size() > 0)
        raise("Legacy reader database still has pending writes");
    if (std::rename(file.constData(), path_.toUtf8().constData()) != 0)
        throw std::runtime_error(std::strerror(errno));
}

void ReaderDatabase::execute(const QJsonObject &message)
{
    requireConnection();
    const QByteArray sql = statementText(message);
    const QJsonArray values = statementValues(message);
    const PageStatementTime timed(clock_);
    if (values.isEmpty()) {
        runScript(sql);
        return;
    }
    Statement statement(connection_, &access_, sql, &clock_);
    statement.bind(values);
    statement.run();
}

// Runs the statements of a script in turn, as sqlite3_exec would, each prepared on its own so
// that the authorizer knows where one ends.
void ReaderDatabase::runScript(const QByteArray &script)
{
    const char *next = script.constData();
    while (!isBlank(next)) {
        Statement statement(connection_, &access_, next, &clock_);
        if (!statement.isEmpty())
            statement.run();
        next = statement.tail();
    }
}

QJsonArray ReaderDatabase::query(const QJsonObject &message)
{
    requireConnection();
    const QByteArray sql = statementText(message);
    const PageStatementTime timed(clock_);
    Statement statement(connection_, &access_, sql, &clock_);
    statement.bind(statementValues(message));
    return statement.rows();
}

void ReaderDatabase::batch(const QJsonObject &message)
{
    if (!connection_ || !inTransaction_)
        raise("SQLite batch requires an open transaction");
    try {
        runBatch(message);
    } catch (const std::exception &) {
        // The page learns only that the batch failed; the transaction is already rolled back.
        rollbackRequired_ = true;
        if (!inAutocommit())
            runOwn("ROLLBACK");
        inTransaction_ = !inAutocommit();
        raise("Native SQLite write batch failed; rollback required");
    }
}

void ReaderDatabase::runBatch(const QJsonObject &message)
{
    const QJsonValue payload = message.value(QStringLiteral("statement"));
    if (!payload.isString() || payload.toString().toUtf8().size() > kMaxBatchBytes)
        raise("Invalid SQLite batch payload");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    const QJsonArray writes = document.array();
    if (!document.isArray() || writes.isEmpty() || writes.size() > kMaxBatchWrites)
        raise("Invalid SQLite batch count");
    if (!std::all_of(writes.begin(), writes.end(), isBatchWrite))
        raise("Invalid SQLite batch write");
    const PageStatementTime timed(clock_);
    for (const QJsonValue &write : writes) {
        const QJsonObject object = write.toObject();
        const QByteArray sql = object.value(QStringLiteral("statement")).toString().toUtf8();
        Statement statement(connection_, &access_, sql, &clock_);
        statement.bind(object.value(QStringLiteral("values")).toArray());
        statement.run();
    }
}

void ReaderDatabase::begin()
{
    if (!connection_ || inTransaction_)
        raise("Invalid transaction");
    run("BEGIN IMMEDIATE");
    inTransaction_ = true;
}

void ReaderDatabase::commit()
{
    if (!connection_ || !inTransaction_)
        raise("No transaction");
    run("COMMIT");
    inTransaction_ = false;
}

void ReaderDatabase::rollback()
{
    if (connection_ && !inAutocommit())
        run("ROLLBACK");
    inTransaction_ = false;
    rollbackRequired_ = false;
}

void ReaderDatabase::close()
{
    if (openCount_ > 0)
        --openCount_;
    if (openCount_ > 0)
        return;
    if (connection_ && inTransaction_)
        runOwn("ROLLBACK");
    inTransaction_ = false;
    rollbackRequired_ = false;
    closeConnection();
}

void ReaderDatabase::dispose()
{
    if (connection_ && inTransaction_)
        runOwn("ROLLBACK");
    inTransaction_ = false;
    rollbackRequired_ = false;
    openCount_ = 0;
    closeConnection();
}

void ReaderDatabase::requireConnection() const
{
    if (!connection_)
        raise("Native SQLite is not open");
}

void ReaderDatabase::run(const char *sql)
{
    if (runOwn(sql) != SQLITE_OK)
        fail();
}

// Runs one of the service's own statements, which the page's allow-list does not limit.
int ReaderDatabase::runOwn(const char *sql)
{
    const ServiceStatements own(access_);
    return sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr);
}

bool ReaderDatabase::inAutocommit() const
{
    return !connection_ || sqlite3_get_autocommit(connection_) != 0;
}

void ReaderDatabase::closeConnection()
{
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
}

void ReaderDatabase::fail() const
{
    throw std::runtime_error(connection_ ? sqlite3_errmsg(connection_) : "out of memory");
}

} // namespace app
