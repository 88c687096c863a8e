#include "event_loop.h"
#include "reader_call.h"
#include "serial_queue.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace {

struct Recorded
{
    std::vector<channels::ChannelReply> replies;
    std::vector<QThread *> threads;

    ReaderCall call(QJsonObject options = {})
    {
        return ReaderCall(std::move(options), [this](const channels::ChannelReply &reply) {
            replies.push_back(reply);
            threads.push_back(QThread::currentThread());
        });
    }
};

channels::ChannelError nativeError(const QString &message)
{
    return {QStringLiteral("native-reader"), message, QJsonValue()};
}

} // namespace

TEST(ReaderCall, EncodesResultsAndErrors)
{
    struct Case
    {
        const char *name;
        std::function<void(const ReaderCall &)> answer;
        channels::ChannelReply expected;
    };
    const std::vector<Case> cases{
        {"empty map", [](const ReaderCall &c) { c.resolve({}); }, QString("{}")},
        {"nested values",
         [](const ReaderCall &c) {
             c.resolve({{"a", QJsonArray{1, "x", QJsonValue::Null, QJsonObject{{"b", true}}}}});
         },
         QString(R"({"a":[1,"x",null,{"b":true}]})")},
        {"number that is not finite",
         [](const ReaderCall &c) {
             c.resolve({{"n", qInf()}});
         },
         nativeError("Invalid native response.")},
        {"not finite deep inside",
         [](const ReaderCall &c) {
             c.resolve({{"a", QJsonArray{QJsonObject{{"n", qQNaN()}}}}});
         },
         nativeError("Invalid native response.")},
        {"reject without a code", [](const ReaderCall &c) { c.reject("Nope."); },
         nativeError("Nope.")},
        {"reject with a code", [](const ReaderCall &c) { c.reject("Gone.", "not-found"); },
         channels::ChannelError{"not-found", "Gone.", QJsonValue()}},
        {"complete with nothing", [](const ReaderCall &c) { c.complete(std::monostate{}); },
         std::monostate{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        c.answer(recorded.call());
        EXPECT_TRUE(recorded.replies.empty()) << "answers always arrive in a later turn";
        testsupport::drainEvents();
        ASSERT_EQ(recorded.replies.size(), 1u);
        EXPECT_EQ(recorded.replies[0], c.expected);
    }
}

// File bytes written straight into the reply text give the very text of the map they stand for,
// for every length modulo 3 (base64 padding) and for a whole serving piece.
TEST(ReaderCall, AnswersFileBytesAsTheDataMapWouldBe)
{
    QByteArray piece(786'432, Qt::Uninitialized);
    for (qsizetype i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>((i * 131) ^ (i >> 7));
    for (const QByteArray &bytes : {QByteArray(), QByteArray("a"), QByteArray("ab"),
                                    QByteArray("abc"), QByteArray("\0\xff\x7f\"\\/", 6), piece}) {
        SCOPED_TRACE(bytes.size());
        Recorded recorded;
        recorded.call().resolveData(bytes);
        recorded.call().resolve({{"data", QString::fromLatin1(bytes.toBase64())}});
        testsupport::drainEvents();
        ASSERT_EQ(recorded.replies.size(), 2u);
        EXPECT_EQ(recorded.replies[0], recorded.replies[1]);
    }
}

TEST(ReaderCall, OnlyTheFirstAnswerReachesTheCallerOnTheMainThread)
{
    Recorded recorded;
    const ReaderCall call = recorded.call({{"k", 1}});
    EXPECT_EQ(call.options(), (QJsonObject{{"k", 1}}));
    {
        SerialQueue queue(QStringLiteral("test.queue"));
        for (int i = 0; i < 20; ++i)
            queue.async([call, i] { call.resolve({{"i", i}}); });
    }
    call.reject("late");
    testsupport::drainEvents();
    ASSERT_EQ(recorded.replies.size(), 1u);
    EXPECT_EQ(recorded.replies[0], channels::ChannelReply(QString(R"({"i":0})")));
    EXPECT_EQ(recorded.threads[0], QCoreApplication::instance()->thread());
}

TEST(SerialQueue, RunsWorkInOrderOnOneThreadAndFinishesItBeforeItGoes)
{
    std::vector<int> order;
    std::vector<QThread *> threads;
    {
        SerialQueue queue(QStringLiteral("test.order"));
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        }
        queue.async([] { throw std::runtime_error("contained"); });
        queue.async([&] { order.push_back(100); });
    }
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(threads.front(), QThread::currentThread());
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                            [&](QThread *t) { return t == threads.front(); }));
}

TEST(SerialQueue, AReleasedQueueIsNotWaitedForAndStillRunsItsWork)
{
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> blockedUntilOpened = false;
    std::atomic<bool> laterWorkRan = false;
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("test.release"));
    queue->async([opened, &blockedUntilOpened] {
        // Bounded, so that a release that waits fails the test instead of hanging it.
        blockedUntilOpened = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    });
    queue->async([&laterWorkRan] { laterWorkRan = true; });
    SerialQueue::release(std::move(queue));
    gate.set_value();
    ASSERT_TRUE(testsupport::waitUntil([&] { return laterWorkRan.load(); }, 60000));
    EXPECT_TRUE(blockedUntilOpened);
    testsupport::drainEvents();
}
