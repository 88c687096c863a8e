#pragma once

#include "core/json_values.h"
#include "core/reader_bridge_exception.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace testsupport {

// The outcome of a task the test started without awaiting it.
template<typename T> struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    bool failed() const { return error != nullptr; }
    QString errorText() const { return error ? app::failureText(error) : QString(); }
    QString errorCode() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const app::ReaderBridgeException &e) {
            return e.code();
        } catch (...) {
        }
        return {};
    }
};

template<typename T> std::shared_ptr<Outcome<T>> probe(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<> {
        try {
            out->value = co_await std::move(inner);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

inline std::shared_ptr<Outcome<bool>> probe(QCoro::Task<> task)
{
    auto outcome = std::make_shared<Outcome<bool>>();
    [](QCoro::Task<> inner, std::shared_ptr<Outcome<bool>> out) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
            out->value = true;
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

} // namespace testsupport
