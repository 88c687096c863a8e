#pragma once

#include "event_loop.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace testsupport {

// Runs the event loop until `task` ends and gives its result, rethrowing its failure. (QCoro's
// own waitFor never returns when the task throws.)
template<typename T> T awaitTask(QCoro::Task<T> &task, int timeoutMs = 30000)
{
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
            } else {
                result = co_await task;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    if (!waitUntil([&] { return done; }, timeoutMs))
        throw std::runtime_error("the task did not end in time");
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template<typename T> T awaitTask(QCoro::Task<T> &&task, int timeoutMs = 30000)
{
    return awaitTask(task, timeoutMs);
}

} // namespace testsupport
