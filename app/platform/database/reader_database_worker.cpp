#include "platform/database/reader_database_worker.h"

#include "platform/database/reader_database.h"

namespace app {

ReaderDatabaseWorker::ReaderDatabaseWorker(QString path, Reply reply)
    : reply_(std::move(reply))
    , thread_([this, path] { run(path); })
{}

ReaderDatabaseWorker::~ReaderDatabaseWorker()
{
    post(QJsonObject{{QStringLiteral("operation"), QStringLiteral("dispose")},
                     {QStringLiteral("id"), -1}});
    thread_.join();
}

void ReaderDatabaseWorker::post(QJsonObject message)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void ReaderDatabaseWorker::run(QString path)
{
    ReaderDatabase database(std::move(path));
    for (;;) {
        QJsonObject message;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        const qint64 id = message.value(QStringLiteral("id")).toInteger();
        try {
            reply_(id, database.handle(message), QString(), false);
        } catch (const std::exception &e) {
            reply_(id, QJsonValue(), QString::fromUtf8(e.what()), true);
        }
        if (message.value(QStringLiteral("operation")) != QLatin1String("dispose"))
            continue;
        std::deque<QJsonObject> late;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            late.swap(queue_);
        }
        for (const QJsonObject &left : late)
            reply_(left.value(QStringLiteral("id")).toInteger(), QJsonValue(),
                   QStringLiteral("Native SQLite is closed"), true);
        return;
    }
}

} // namespace app
