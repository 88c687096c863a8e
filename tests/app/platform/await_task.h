#pragma once

#include "event_loop.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testsupport {

// How a task awaited by awaitTask ended, shared with the coroutine that awaits it.
template<typename T> struct TaskEnd
{
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
};

// Awaits `task` into `end`. A coroutine of its own, not a lambda, and `end` shared: when a wait
// gives up, the task may still end later (failed as its owner goes), and its ending must find
// what it writes alive, not the stack of a wait long returned.
template<typename T> QCoro::Task<> settleInto(QCoro::Task<T> &task, std::shared_ptr<TaskEnd<T>> end)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            end->result = co_await task;
        }
    } catch (...) {
        end->failure = std::current_exception();
    }
    end->done = true;
}

// Runs the event loop until `task` ends and gives its result, rethrowing its failure. (QCoro's
// own waitFor never returns when the task throws.)
template<typename T> T awaitTask(QCoro::Task<T> &task, int timeoutMs = 30000)
{
    const auto end = std::make_shared<TaskEnd<T>>();
    QCoro::Task<> settling = settleInto(task, end);
    if (!waitUntil([&end] { return end->done; }, timeoutMs))
        throw std::runtime_error("the task did not end in time");
    if (end->failure)
        std::rethrow_exception(end->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*end->result);
}

template<typename T> T awaitTask(QCoro::Task<T> &&task, int timeoutMs = 30000)
{
    return awaitTask(task, timeoutMs);
}

} // namespace testsupport
