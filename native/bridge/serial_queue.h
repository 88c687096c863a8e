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

private:
    QString label_;
    std::unique_ptr<QThread> thread_;
    QObject *context_ = nullptr;
};
