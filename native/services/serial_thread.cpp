/*
 * Runs posted tasks on one thread, with a mutex guarding the queue and one condition variable
 * signalling both new work and the thread's end.
 */
#include "serial_thread.h"

#include <utility>

// The thread holds the queue itself, not this object, so it can outlive the object when detached.
SerialThread::SerialThread()
    : queue_(std::make_shared<Queue>())
    , thread_([queue = queue_] { run(queue); })
{}

SerialThread::~SerialThread()
{
    release(std::chrono::milliseconds{0});
}

void SerialThread::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(queue_->mutex);
        if (queue_->released)
            return;
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_all();
}

void SerialThread::release(std::chrono::milliseconds bound)
{
    // A second release, such as the destructor's, finds nothing to do.
    if (!thread_.joinable())
        return;
    std::unique_lock lock(queue_->mutex);
    queue_->released = true;
    queue_->wake.notify_all();
    const bool ended = queue_->wake.wait_for(lock, bound, [this] { return queue_->ended; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

void SerialThread::run(const std::shared_ptr<Queue> &queue)
{
    std::unique_lock lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock, [&] { return queue->released || !queue->tasks.empty(); });
        // Empty here means released; tasks posted earlier have run.
        if (queue->tasks.empty())
            break;
        std::function<void()> task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        // Unlocked so that a blocking task holds up neither post nor release.
        lock.unlock();
        task();
        lock.lock();
    }
    queue->ended = true;
    queue->wake.notify_all();
}
