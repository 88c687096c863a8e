#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace channels {

using FailureSink = std::function<void(const QString &)>;

// Starts `task` without waiting for it. QCoro tasks start eagerly and run to their end even when
// nobody awaits them; this wrapper makes sure an exception thrown inside is reported, not lost.
inline void detach(QCoro::Task<> task, FailureSink onFailure)
{
    [](QCoro::Task<> inner, FailureSink sink) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const std::exception &e) {
            if (sink)
                sink(QString::fromUtf8(e.what()));
        } catch (...) {
            if (sink)
                sink(QStringLiteral("unknown failure"));
        }
    }(std::move(task), std::move(onFailure));
}

} // namespace channels
