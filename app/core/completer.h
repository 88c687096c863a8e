#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

// A one-shot result: completed with a value or failed once, awaited by any number of waiters.
// Waiters resume synchronously inside complete()/fail(), so whatever settles the completer sees
// its continuations run before it returns; that keeps replies and events in arrival order.
template<typename T> class Completer
{
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::function<void()>> listeners;
    };

public:
    Completer()
        : state_(std::make_shared<State>())
    {}

    bool isSettled() const { return state_->value.has_value() || state_->error != nullptr; }
    bool isFailed() const { return state_->error != nullptr; }
    std::exception_ptr error() const { return state_->error; }

    // Answers false when the completer was already settled; the first outcome wins. Copies share
    // the outcome, so settling a copy (even a const one) settles them all.
    bool complete(T value) const
    {
        if (isSettled())
            return false;
        state_->value = std::move(value);
        notify();
        return true;
    }

    bool fail(std::exception_ptr error) const
    {
        if (isSettled())
            return false;
        state_->error = std::move(error);
        notify();
        return true;
    }

    // Runs `listener` once the completer settles (at once when it already has).
    void onSettled(std::function<void()> listener) const
    {
        if (isSettled())
            listener();
        else
            state_->listeners.push_back(std::move(listener));
    }

    // Awaits the outcome: the value, or the failure rethrown.
    auto operator co_await() const { return ValueAwaiter{{state_}}; }

    // Awaits the settling only; a failure is not rethrown.
    auto settled() const { return SettledAwaiter{{state_}}; }

private:
    struct Awaiter
    {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->value || state->error; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            state->listeners.push_back([handle] { handle.resume(); });
        }
    };
    struct ValueAwaiter : Awaiter
    {
        T await_resume() const
        {
            if (this->state->error)
                std::rethrow_exception(this->state->error);
            return *this->state->value;
        }
    };
    struct SettledAwaiter : Awaiter
    {
        void await_resume() const noexcept {}
    };

    void notify() const
    {
        auto listeners = std::exchange(state_->listeners, {});
        for (auto &listener : listeners)
            listener();
    }

    std::shared_ptr<State> state_;
};

} // namespace app
