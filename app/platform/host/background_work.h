#pragma once

#include "core/completer.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>

namespace app {

// Runs `work` on the shared thread pool, so file work never blocks the UI loop, and gives its
// result (or rethrows its failure) back on the UI loop.
template<typename T> QCoro::Task<T> runInBackground(std::function<T()> work)
{
    Completer<T> done;
    QThreadPool::globalInstance()->start([work = std::move(work), done] {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, value, error] {
                if (error)
                    done.fail(error);
                else
                    done.complete(*value);
            },
            Qt::QueuedConnection);
    });
    co_return co_await done;
}

} // namespace app
