#include "detach.h"
#include "event_loop.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

QCoro::Task<> step(std::vector<QString> &log, QString name)
{
    log.push_back(name + ":start");
    co_await QCoro::sleepFor(5ms);
    log.push_back(name + ":end");
}

QCoro::Task<int> failing()
{
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("step failed");
}

} // namespace

TEST(Coroutines, TaskStartsEagerlyAndRunsToItsEndUnawaited)
{
    std::vector<QString> log;
    {
        auto task = step(log, "a");
        // Eager: the body ran up to its first wait before the call returned.
        ASSERT_EQ(log, std::vector<QString>{"a:start"});
    } // the task object is dropped here; the coroutine must go on by itself
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log.back(), "a:end");
}

TEST(Coroutines, DetachReportsAFailureInsteadOfLosingIt)
{
    QString failure;
    channels::detach([]() -> QCoro::Task<> { co_await failing(); }(),
                     [&](const QString &message) { failure = message; });
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, "step failed");

    std::vector<QString> log;
    bool reported = false;
    channels::detach(step(log, "ok"), [&](const QString &) { reported = true; });
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    EXPECT_FALSE(reported);
}

TEST(Coroutines, AwaitedExceptionPropagatesToTheAwaiter)
{
    bool caught = false;
    auto outer = [&]() -> QCoro::Task<> {
        try {
            co_await failing();
        } catch (const std::runtime_error &) {
            caught = true;
        }
    }();
    ASSERT_TRUE(waitUntil([&] { return caught; }));
}
