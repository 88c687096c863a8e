#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

// The reader database worker: one thread that owns the database connection and handles the
// messages strictly in the order they were posted, one at a time. "dispose" ends it; messages
// that come after are answered "Native SQLite is closed".
class ReaderDatabaseWorker
{
public:
    // Called on the worker thread with the message's id and either its value or its error.
    using Reply = std::function<void(qint64 id, QJsonValue value, QString error, bool failed)>;

    ReaderDatabaseWorker(QString path, Reply reply);
    // Disposes the connection (when that has not happened) and joins the thread.
    ~ReaderDatabaseWorker();
    ReaderDatabaseWorker(const ReaderDatabaseWorker &) = delete;
    ReaderDatabaseWorker &operator=(const ReaderDatabaseWorker &) = delete;

    void post(QJsonObject message);

private:
    void run(QString path);

    Reply reply_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QJsonObject> queue_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace app
