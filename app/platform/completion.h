#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace app {

// A one-shot result that one coroutine awaits. Copies share the state; the first completion wins
// and later ones are ignored. Complete it on the thread that awaits it (the UI loop).
template<typename T> class Completion
{
public:
    void complete(T value) const
    {
        if (state_->done)
            return;
        state_->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error) const
    {
        if (state_->done)
            return;
        state_->error = std::move(error);
        finish();
    }

    bool isDone() const { return state_->done; }

    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { state_->waiter = waiter; }
    T await_resume() const
    {
        if (state_->error)
            std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

    void finish() const
    {
        state_->done = true;
        if (auto waiter = std::exchange(state_->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace app
