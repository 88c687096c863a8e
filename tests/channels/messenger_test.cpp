#include "event_loop.h"
#include "messenger.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace channels;
using testsupport::drainEvents;
using testsupport::waitUntil;

namespace {

struct Recorder
{
    std::vector<ChannelReply> replies;
    std::vector<QThread *> threads;

    Messenger::ReplyCallback callback()
    {
        return [this](const ChannelReply &reply) {
            replies.push_back(reply);
            threads.push_back(QThread::currentThread());
        };
    }
};

MethodCall call(const QString &method, ChannelArgument argument = std::monostate{})
{
    return MethodCall{method, std::move(argument)};
}

} // namespace

TEST(Messenger, ChannelWithoutHandlerAnswersNotImplemented)
{
    Messenger messenger;
    Recorder recorder;
    messenger.invoke("nobody", call("ping"), recorder.callback());
    drainEvents();
    ASSERT_EQ(recorder.replies.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(recorder.replies[0]));

    messenger.setHandler("gone", [](const MethodCall &, ReplySink sink) { sink.success(); });
    messenger.removeHandler("gone");
    messenger.invoke("gone", call("ping"), recorder.callback());
    drainEvents();
    ASSERT_EQ(recorder.replies.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<NotImplemented>(recorder.replies[1]));
}

TEST(Messenger, EveryKindOfArgumentAndReplyCrossesUnchanged)
{
    Messenger messenger;
    std::vector<MethodCall> received;
    messenger.setHandler("echo", [&](const MethodCall &c, ReplySink sink) {
        received.push_back(c);
        if (c.method == "text")
            sink.success(c.text());
        else if (c.method == "nothing")
            sink.success();
        else
            sink.error("bad", "It went wrong.", QJsonValue(QStringLiteral("why")));
    });

    Recorder recorder;
    messenger.invoke("echo", call("text", QStringLiteral("{\"a\":1}")), recorder.callback());
    messenger.invoke("echo", call("nothing"), recorder.callback());
    messenger.invoke("echo", call("error", QVariantMap{{"width", 3}}), recorder.callback());
    drainEvents();

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].method, "text");
    EXPECT_TRUE(received[0].hasText());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(received[1].argument));
    EXPECT_EQ(std::get<QVariantMap>(received[2].argument).value("width").toInt(), 3);

    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(std::get<QString>(recorder.replies[0]), "{\"a\":1}");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(recorder.replies[1]));
    EXPECT_EQ(std::get<ChannelError>(recorder.replies[2]),
              (ChannelError{"bad", "It went wrong.", QJsonValue(QStringLiteral("why"))}));
}

TEST(Messenger, HandlerAndReplyRunInLaterTurnsNotInsideTheCall)
{
    Messenger messenger;
    bool handled = false;
    Recorder recorder;
    messenger.setHandler("later", [&](const MethodCall &, ReplySink sink) {
        handled = true;
        sink.success(QStringLiteral("x"));
        // Answering does not run the caller's callback right away.
        EXPECT_TRUE(recorder.replies.empty());
    });
    messenger.invoke("later", call("go"), recorder.callback());
    EXPECT_FALSE(handled);
    EXPECT_TRUE(recorder.replies.empty());
    drainEvents();
    EXPECT_TRUE(handled);
    EXPECT_EQ(recorder.replies.size(), 1u);
}

TEST(Messenger, ReplyFromWorkerThreadArrivesOnMainThread)
{
    Messenger messenger;
    std::vector<std::thread> workers;
    messenger.setHandler("work", [&](const MethodCall &c, ReplySink sink) {
        workers.emplace_back([sink, text = c.text()] { sink.success(text + "!"); });
    });
    Recorder recorder;
    for (int i = 0; i < 20; ++i)
        messenger.invoke("work", call("go", QString::number(i)), recorder.callback());
    ASSERT_TRUE(waitUntil([&] { return recorder.replies.size() == 20; }));
    for (auto &worker : workers)
        worker.join();
    for (QThread *thread : recorder.threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(Messenger, EachCallIsAnsweredExactlyOnce)
{
    Messenger messenger;
    messenger.setHandler("twice", [](const MethodCall &, ReplySink sink) {
        sink.success(QStringLiteral("first"));
        sink.success(QStringLiteral("second"));
        sink.error("late", "Too late.");
    });
    messenger.setHandler("silent", [](const MethodCall &, ReplySink) {});
    messenger.setHandler(
        "throws", [](const MethodCall &, ReplySink) -> void { throw std::runtime_error("boom"); });
    messenger.setHandler("raceFromThreads", [](const MethodCall &, ReplySink sink) {
        std::vector<std::thread> racers;
        for (int i = 0; i < 8; ++i)
            racers.emplace_back([sink, i] { sink.success(QString::number(i)); });
        for (auto &racer : racers)
            racer.join();
    });

    Recorder twice, silent, throws, race;
    messenger.invoke("twice", call("go"), twice.callback());
    messenger.invoke("silent", call("go"), silent.callback());
    messenger.invoke("throws", call("go"), throws.callback());
    messenger.invoke("raceFromThreads", call("go"), race.callback());
    drainEvents();

    ASSERT_EQ(twice.replies.size(), 1u);
    EXPECT_EQ(std::get<QString>(twice.replies[0]), "first");
    // A handler that drops its answer still produces exactly one reply.
    ASSERT_EQ(silent.replies.size(), 1u);
    EXPECT_EQ(std::get<ChannelError>(silent.replies[0]).code, "no-reply");
    ASSERT_EQ(throws.replies.size(), 1u);
    EXPECT_EQ(std::get<ChannelError>(throws.replies[0]).message, "boom");
    EXPECT_EQ(race.replies.size(), 1u);
}

TEST(Messenger, RepliesKeepTheOrderInWhichTheyWereGiven)
{
    Messenger messenger;
    std::vector<ReplySink> held;
    messenger.setHandler("hold", [&](const MethodCall &, ReplySink sink) { held.push_back(sink); });
    Recorder recorder;
    for (int i = 0; i < 3; ++i)
        messenger.invoke("hold", call("go"), recorder.callback());
    drainEvents();
    ASSERT_EQ(held.size(), 3u);
    held[2].success(QStringLiteral("2"));
    held[0].success(QStringLiteral("0"));
    held[1].success(QStringLiteral("1"));
    drainEvents();
    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(std::get<QString>(recorder.replies[0]), "2");
    EXPECT_EQ(std::get<QString>(recorder.replies[1]), "0");
    EXPECT_EQ(std::get<QString>(recorder.replies[2]), "1");
}

TEST(Messenger, NothingIsDeliveredAfterTheMessengerIsGone)
{
    auto messenger = std::make_unique<Messenger>();
    std::optional<ReplySink> held;
    messenger->setHandler("hold", [&](const MethodCall &, ReplySink sink) { held = sink; });
    Recorder recorder;
    messenger->invoke("hold", call("go"), recorder.callback());
    drainEvents();
    ASSERT_TRUE(held.has_value());
    messenger->invoke("hold", call("queued"), recorder.callback());
    messenger.reset();
    held->success(QStringLiteral("late"));
    held.reset();
    drainEvents();
    EXPECT_TRUE(recorder.replies.empty());
}

TEST(Messenger, CallWithoutReplyCallbackStillReachesHandler)
{
    Messenger messenger;
    int events = 0;
    messenger.setHandler("events", [&](const MethodCall &, ReplySink) { ++events; });
    messenger.invoke("events", call("event", QStringLiteral("{}")));
    drainEvents();
    EXPECT_EQ(events, 1);
}
