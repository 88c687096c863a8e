#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct sqlite3;

namespace app {

// The reader database connection and its transaction flags, driven by the reader database
// protocol one message at a time. It lives on the database worker's thread alone; every failure
// is thrown as std::runtime_error with the text the page receives.
class ReaderDatabase
{
public:
    explicit ReaderDatabase(QString path);
    ~ReaderDatabase();
    ReaderDatabase(const ReaderDatabase &) = delete;
    ReaderDatabase &operator=(const ReaderDatabase &) = delete;

    // Handles one message by its "operation" and gives its result.
    QJsonValue handle(const QJsonObject &message);

    bool isOpen() const { return connection_ != nullptr; }

private:
    void open();
    void preserveLegacyDatabase();
    void execute(const QJsonObject &message);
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
    bool inAutocommit() const;
    void closeConnection();
    [[noreturn]] void fail() const;

    QString path_;
    sqlite3 *connection_ = nullptr;
    int openCount_ = 0;
    bool inTransaction_ = false;
    bool rollbackRequired_ = false;
};

} // namespace app
