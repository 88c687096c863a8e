#pragma once

#include "platform/database/reader_database_worker.h"

// moc cannot parse the coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include "core/completer.h"
#endif

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <memory>
#include <optional>

namespace app {

// On this platform: the UI loop's end of the SQLite worker thread that holds the reader database.
// The code library's end of the reader database protocol: the page's messages go to the reader
// database worker, each under an id of the service's own, and the answers come back on the UI
// loop. No database call runs on the UI loop.
class NativeSqliteService : public QObject
{
    Q_OBJECT

public:
    explicit NativeSqliteService(QObject *parent = nullptr);
    ~NativeSqliteService() override;

    // Starts the worker over the database file; the file itself opens with the page's "open".
    QCoro::Task<> initialize(QString path);
    // Sends one page message and gives its result; a failure throws std::runtime_error with the
    // page's error text. The page cannot send "dispose": only the page host ends the worker.
    QCoro::Task<QJsonValue> request(QJsonObject message);
    // Closes the connection and stops the worker; a second call does nothing.
    QCoro::Task<> dispose();

    bool isClosed() const { return closed_; }

    // The reader database file of a workspace; throws "Invalid account workspace." or
    // "Account storage cannot use links.".
    static QString readerDatabasePath(const std::optional<QString> &accountNamespace);
    // The same below a given Library folder.
    static QString readerDatabasePath(const QString &libraryFolder,
                                      const std::optional<QString> &accountNamespace);

private:
    QCoro::Task<QJsonValue> send(QJsonObject message);
    void receive(qint64 id, const QJsonValue &value, const QString &error, bool failed);

    QHash<qint64, Completer<QJsonValue>> pending_;
    std::unique_ptr<ReaderDatabaseWorker> worker_;
    qint64 lastId_ = 0;
    bool closed_ = false;
    bool disposing_ = false;
};

} // namespace app
