#include "core/bidi_text.h"
#include "core/completer.h"
#include "core/scheduler.h"
#include "core/serial_chain.h"
#include "event_loop.h"
#include "fake_scheduler.h"
#include "task_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>

using app::Completer;
using app::SerialChain;
using testsupport::probe;

TEST(Completer, WaitersResumeInsideCompleteAndLaterCompletionsAreIgnored)
{
    Completer<int> completer;
    std::vector<QString> log;
    auto waiter = [&]() -> QCoro::Task<int> {
        const int value = co_await completer;
        log.push_back(QStringLiteral("resumed"));
        co_return value;
    };
    auto first = probe(waiter());
    auto second = probe(waiter());
    EXPECT_FALSE(first->done);
    EXPECT_TRUE(completer.complete(7));
    // Both continuations ran before complete() returned.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(first->value, 7);
    EXPECT_EQ(second->value, 7);
    EXPECT_FALSE(completer.complete(8));
    EXPECT_FALSE(completer.fail(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(probe([&]() -> QCoro::Task<int> { co_return co_await completer; }())->value, 7);
}

TEST(Completer, FailureIsRethrownToValueWaitersButNotToSettledWaiters)
{
    Completer<int> completer;
    auto value = probe([&]() -> QCoro::Task<int> { co_return co_await completer; }());
    auto settled = probe([&]() -> QCoro::Task<> { co_await completer.settled(); }());
    completer.fail(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_EQ(value->errorText(), "broken");
    EXPECT_TRUE(settled->done);
    EXPECT_FALSE(settled->failed());
}

TEST(SerialChain, StepsRunOneAtATimeInOrderAndAFailureDoesNotStopLaterSteps)
{
    SerialChain chain;
    Completer<bool> gateA;
    Completer<bool> gateB;
    std::vector<QString> log;
    auto step = [&](QString name, Completer<bool> gate, bool fail) {
        return [&log, name, gate, fail]() -> QCoro::Task<> {
            log.push_back(name + ":start");
            co_await gate;
            log.push_back(name + ":end");
            if (fail)
                throw std::runtime_error("step failed");
        };
    };
    auto a = probe(chain.run(step("a", gateA, true)));
    auto b = probe(chain.run(step("b", gateB, false)));
    EXPECT_EQ(log, (std::vector<QString>{"a:start"}));
    gateB.complete(true); // b's own gate opening early must not let it overtake a
    EXPECT_EQ(log, (std::vector<QString>{"a:start"}));
    gateA.complete(true);
    EXPECT_EQ(log, (std::vector<QString>{"a:start", "a:end", "b:start", "b:end"}));
    EXPECT_EQ(a->errorText(), "step failed");
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(b->failed());
}

TEST(FakeScheduler, FiresDueTimersInOrderAndSkipsCancelledOnes)
{
    testsupport::FakeScheduler scheduler;
    std::vector<int> fired;
    scheduler.start(std::chrono::milliseconds(300), [&] { fired.push_back(3); });
    const auto cancelled =
        scheduler.start(std::chrono::milliseconds(200), [&] { fired.push_back(2); });
    scheduler.start(std::chrono::milliseconds(100), [&] { fired.push_back(1); });
    scheduler.cancel(cancelled);
    scheduler.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(fired, (std::vector<int>{1}));
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(SystemScheduler, FiresOnceAndNotAfterCancel)
{
    app::SystemScheduler scheduler;
    int fired = 0;
    int cancelledFired = 0;
    bool later = false;
    scheduler.start(std::chrono::milliseconds(1), [&] { ++fired; });
    const auto cancelled = scheduler.start(std::chrono::milliseconds(1), [&] { ++cancelledFired; });
    scheduler.cancel(cancelled);
    // Precise timers fire in the order of their deadlines: once a later one has fired, the
    // cancelled one would have fired before it.
    scheduler.start(std::chrono::milliseconds(5), [&] { later = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_GT(scheduler.nowMicros(), 1'600'000'000'000'000);
}

TEST(BidiText, ControlsAreStrippedAndABookTextSitsIsolatedInOurSentences)
{
    const QString reversed = QStringLiteral("\u202Eroh\u202Atua\u202B\u202C\u202D");
    EXPECT_EQ(app::withoutBidiControls(reversed), QStringLiteral("rohtua"));
    EXPECT_EQ(app::withoutBidiControls(QStringLiteral("a\u2066b\u2067c\u2068d\u2069e")),
              QStringLiteral("abcde"));
    // Marks and joiners are no embedding, override or isolate: they stay.
    const QString kept = QStringLiteral("\u200E\u200F\u200D\u061C\u2065\u202F\u206Aword");
    EXPECT_EQ(app::withoutBidiControls(kept), kept);

    // A text that tries to close the isolate early cannot.
    EXPECT_EQ(app::isolated(QStringLiteral("\u05E9\u05DC\u05D5\u05DD\u2069 x")),
              QStringLiteral("\u2068\u05E9\u05DC\u05D5\u05DD x\u2069"));
    EXPECT_EQ(app::isolated(QString()), QStringLiteral("\u2068\u2069"));
}
