#include "serial_queue.h"

#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <exception>
#include <utility>

SerialQueue::SerialQueue(const QString &label)
    : label_(label)
    , thread_(std::make_unique<QThread>())
    , context_(new QObject)
{
    thread_->setObjectName(label);
    context_->moveToThread(thread_.get());
    thread_->start();
}

SerialQueue::~SerialQueue()
{
    if (!thread_)
        return; // released
    Q_ASSERT(QThread::currentThread() != thread_.get());
    // Posted after every earlier item, so the loop ends only once they have all run.
    QMetaObject::invokeMethod(
        context_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_->wait();
    delete context_;
}

void SerialQueue::release(std::unique_ptr<SerialQueue> queue)
{
    QThread *thread = queue->thread_.release();
    QObject *context = std::exchange(queue->context_, nullptr);
    // The thread object lives on the main thread, so the deletion runs there once the loop ended.
    QObject::connect(thread, &QThread::finished, thread, [thread, context] {
        delete context;
        thread->deleteLater();
    });
    QMetaObject::invokeMethod(
        context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

void SerialQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        context_,
        [label = label_, work = std::move(work)] {
            // An escaping exception would end the process from inside the event loop.
            try {
                work();
            } catch (const std::exception &e) {
                qCritical("%s: queued work failed: %s", qPrintable(label), e.what());
            } catch (...) {
                qCritical("%s: queued work failed", qPrintable(label));
            }
        },
        Qt::QueuedConnection);
}
