#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread of its own that runs tasks one after another, in the order they were posted. A task
// may block for ever (a peer that stopped answering): whoever lets the thread go waits for it no
// longer than they choose, and a thread still busy then ends by itself once its task returns, or
// with the process.
class SerialThread
{
public:
    SerialThread();
    // The same as `release` without waiting.
    ~SerialThread();
    SerialThread(const SerialThread &) = delete;
    SerialThread &operator=(const SerialThread &) = delete;

    // Ignored once the thread has been released.
    void post(std::function<void()> task);
    // Lets the thread end after the tasks already posted, waiting at most `bound` for that.
    void release(std::chrono::milliseconds bound);

private:
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool released = false;
        bool ended = false;
    };

    static void run(const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};
