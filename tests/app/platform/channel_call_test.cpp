#include "event_loop.h"
#include "platform/host/channel_call.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <messenger.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

using testsupport::drainEvents;

namespace {

// What a waiter on one channel call saw once it resumed.
struct Waiter
{
    bool done = false;
    std::optional<channels::ChannelReply> reply;
    QThread *thread = nullptr;
};

QCoro::Task<> waitForReply(channels::Messenger &messenger, Waiter &waiter)
{
    auto call = app::invokeChannel(messenger, QStringLiteral("host"),
                                   {QStringLiteral("ask"), std::monostate{}});
    waiter.reply = co_await call;
    waiter.thread = QThread::currentThread();
    waiter.done = true;
}

struct TextWaiter
{
    bool done = false;
    std::optional<QString> failure;
};

QCoro::Task<> waitForText(channels::Messenger &messenger, TextWaiter &waiter)
{
    try {
        auto call = app::invokeChannelForText(messenger, QStringLiteral("host"),
                                              {QStringLiteral("ask"), std::monostate{}});
        co_await call;
    } catch (const app::ChannelFailure &e) {
        waiter.failure = e.error().code;
    }
    waiter.done = true;
}

// A host end that keeps each call's answer until the test gives it.
struct HeldHost
{
    std::unique_ptr<channels::Messenger> messenger = std::make_unique<channels::Messenger>();
    std::optional<channels::ReplySink> held;

    HeldHost()
    {
        messenger->setHandler(
            QStringLiteral("host"),
            [this](const channels::MethodCall &, channels::ReplySink sink) { held = sink; });
    }
};

// Where the call is when the messenger goes, and what happens to its answer afterwards.
struct Departure
{
    const char *name;
    bool dispatched;
    std::function<void(HeldHost &)> beforeGoing;
    std::function<void(HeldHost &)> afterGoing;
};

} // namespace

TEST(ChannelCall, AWaiterWhoseMessengerGoesEndsWithAnErrorOnTheMainThread)
{
    const auto nothing = [](HeldHost &) {};
    const auto answer = [](HeldHost &host) { host.held->success(QStringLiteral("late")); };
    const auto drop = [](HeldHost &host) { host.held.reset(); };
    const auto answerFromWorker = [](HeldHost &host) {
        std::thread worker([sink = std::exchange(host.held, std::nullopt)]() mutable {
            sink->success(QStringLiteral("late"));
            sink.reset();
        });
        worker.join();
    };
    const Departure departures[] = {
        {"still queued", false, nothing, nothing},
        {"held by its handler, dropped later", true, nothing, drop},
        {"answered, the answer on its way", true, answer, drop},
        {"answered after the messenger went", true, nothing, answer},
        {"answered from a worker after the messenger went", true, nothing, answerFromWorker},
    };
    for (const Departure &departure : departures) {
        SCOPED_TRACE(departure.name);
        HeldHost host;
        Waiter waiter;
        QCoro::Task<> waiting = waitForReply(*host.messenger, waiter);
        if (departure.dispatched) {
            drainEvents();
            ASSERT_TRUE(host.held.has_value());
        }
        departure.beforeGoing(host);
        host.messenger.reset();
        departure.afterGoing(host);
        // The answer is given like any other: never inside the messenger's teardown.
        EXPECT_FALSE(waiter.done);
        drainEvents();
        ASSERT_TRUE(waiter.done);
        ASSERT_TRUE(std::holds_alternative<channels::ChannelError>(*waiter.reply));
        EXPECT_EQ(std::get<channels::ChannelError>(*waiter.reply).code, "channel-closed");
        EXPECT_EQ(waiter.thread, QCoreApplication::instance()->thread());
    }
}

TEST(ChannelCall, AClosedChannelFailsTheTextWaiterWithItsError)
{
    auto messenger = std::make_unique<channels::Messenger>();
    TextWaiter waiter;
    QCoro::Task<> waiting = waitForText(*messenger, waiter);
    messenger.reset();
    drainEvents();
    ASSERT_TRUE(waiter.done);
    EXPECT_EQ(waiter.failure, "channel-closed");
}
