#include "platform/database/native_sqlite_service.h"

#include "platform/host/account_namespace.h"
#include "platform/host/reader_folders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <stdexcept>
#include <utility>

namespace app {

NativeSqliteService::NativeSqliteService(QObject *parent)
    : QObject(parent)
{}

NativeSqliteService::~NativeSqliteService()
{
    closed_ = true;
    // The worker still finishes what was posted and closes the database, but a long statement
    // must not hold up the UI loop: the join happens on the thread pool, which the application
    // waits for as it ends. It is taken first, so no waiter resumed below can join it here.
    if (worker_) {
        QThreadPool::globalInstance()->start(
            [worker = std::shared_ptr<ReaderDatabaseWorker>(std::move(worker_))]() mutable {
                worker.reset();
            });
    }
    // A wait left unsettled would keep its coroutine frames suspended for ever.
    const auto pending = std::exchange(pending_, {});
    for (const Completer<QJsonValue> &answer : pending)
        answer.fail(std::make_exception_ptr(std::runtime_error("Native SQLite is closed")));
}

QCoro::Task<> NativeSqliteService::initialize(QString path)
{
    if (worker_)
        throw std::logic_error("The reader database service is already started");
    QPointer<NativeSqliteService> self(this);
    worker_ = std::make_unique<ReaderDatabaseWorker>(
        std::move(path), [self](qint64 id, QJsonValue value, QString error, bool failed) {
            // The service may be gone by the time the worker answers (its join runs apart), so
            // the answer is handed to the application and the service is looked up on the UI loop.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id, value, error, failed] {
                    if (self)
                        self->receive(id, value, error, failed);
                },
                Qt::QueuedConnection);
        });
    co_return;
}

QCoro::Task<QJsonValue> NativeSqliteService::request(QJsonObject message)
{
    if (message.value(QStringLiteral("operation")) == QLatin1String("dispose"))
        throw std::runtime_error("Unknown native SQLite operation");
    auto sent = send(std::move(message));
    co_return co_await sent;
}

QCoro::Task<> NativeSqliteService::dispose()
{
    if (closed_ || disposing_ || !worker_) {
        closed_ = true;
        co_return;
    }
    disposing_ = true;
    auto sent = send(QJsonObject{{QStringLiteral("operation"), QStringLiteral("dispose")}});
    try {
        co_await sent;
    } catch (const std::exception &) {
        // The worker stops whatever its last close reported.
    }
    closed_ = true;
    worker_.reset();
}

QCoro::Task<QJsonValue> NativeSqliteService::send(QJsonObject message)
{
    if (closed_)
        throw std::runtime_error("Native SQLite is closed");
    if (!worker_)
        throw std::runtime_error("Native SQLite is not started");
    const qint64 id = ++lastId_;
    Completer<QJsonValue> answer;
    pending_.insert(id, answer);
    message.insert(QStringLiteral("id"), id);
    worker_->post(std::move(message));
    co_return co_await answer;
}

void NativeSqliteService::receive(qint64 id, const QJsonValue &value, const QString &error,
                                  bool failed)
{
    const auto it = pending_.constFind(id);
    if (it == pending_.cend())
        return;
    const Completer<QJsonValue> answer = *it;
    pending_.erase(it);
    if (failed)
        answer.fail(std::make_exception_ptr(std::runtime_error(error.toStdString())));
    else
        answer.complete(value);
}

QString NativeSqliteService::readerDatabasePath(const std::optional<QString> &accountNamespace)
{
    validateAccountNamespace(accountNamespace);
    return readerDatabasePath(ReaderFolders::library(), accountNamespace);
}

QString NativeSqliteService::readerDatabasePath(const QString &libraryFolder,
                                                const std::optional<QString> &accountNamespace)
{
    validateAccountNamespace(accountNamespace);
    QString folder = libraryFolder + QStringLiteral("/CapacitorDatabase");
    if (accountNamespace) {
        const QString accounts = folder + QStringLiteral("/accounts");
        folder = accounts + QLatin1Char('/') + *accountNamespace;
        if (QFileInfo(accounts).isSymLink() || QFileInfo(folder).isSymLink())
            throw std::runtime_error("Account storage cannot use links.");
    }
    ReaderFolders::ensurePrivateFolder(folder);
    return folder + QStringLiteral("/tessik-readerSQLite.db");
}

} // namespace app
