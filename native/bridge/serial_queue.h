#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

// One worker thread that runs the work given to it one item at a time, in the order given.
// Destruction lets the work already queued run to its end first, so every queued request is
// still answered; it must not happen on the worker thread itself.
class SerialQueue
{
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> work);

    // Ends `queue` without waiting: the work already given still runs, in order, on its thread,
    // which then ends and is deleted on the main thread. Work that must not outlive its owner
    // checks for itself that the owner is gone.
    static void release(std::unique_ptr<SerialQueue> queue);

private:
    QString label_;
    std::unique_ptr<QThread> thread_;
    QObject *context_ = nullptr;
};
