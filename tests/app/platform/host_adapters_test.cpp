#include "await_task.h"
#include "event_loop.h"
#include "native_harness.h"
#include "platform/host/native_display.h"
#include "platform/host/native_screen_awake.h"
#include "reader_screen_awake.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <messenger.h>

#include <vector>

using testsupport::awaitTask;

namespace {

const QString kNamespace = QString(64, QLatin1Char('a'));

app::ReaderDisplayState displayState(QColor background, bool immersive = false,
                                     bool androidNative = true)
{
    return {true, androidNative, background, background.lightnessF() <= 0.5, immersive};
}

// The host end of the display channel: records each call and, when holding, keeps the answer
// back until the test releases it.
struct DisplayHost
{
    channels::Messenger messenger;
    std::vector<QVariantMap> calls;
    std::vector<channels::ReplySink> held;
    bool hold = false;

    DisplayHost()
    {
        messenger.setHandler(app::NativeReaderDisplay::kChannel,
                             [this](const channels::MethodCall &call, channels::ReplySink reply) {
                                 EXPECT_EQ(call.method, "update");
                                 calls.push_back(std::get<QVariantMap>(call.argument));
                                 if (hold)
                                     held.push_back(reply);
                                 else
                                     reply.error("refused", "not today");
                             });
    }
};

QVariantMap sent(const app::ReaderDisplayState &state)
{
    return {{"background", qint64(state.background.rgba())},
            {"dark", state.dark},
            {"immersive", state.immersive}};
}

} // namespace

TEST(ReaderDisplay, EqualStatesAreSentOnceUnlessForcedAndRefusalsAreIgnored)
{
    DisplayHost host;
    auto display = app::createReaderDisplay(&host.messenger);
    const auto night = displayState(QColor(0x12, 0x34, 0x56));
    awaitTask(display->update(night, false));
    awaitTask(display->update(night, false));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], sent(night));
    EXPECT_EQ(host.calls[0].value("background").toLongLong(), 0xFF123456);

    awaitTask(display->update(night, true));
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST(ReaderDisplay, OnlyTheNewestOfStatesQueuedBehindAWaitingCallIsSent)
{
    DisplayHost host;
    host.hold = true;
    auto display = app::createReaderDisplay(&host.messenger);
    const auto first = displayState(Qt::white);
    const auto second = displayState(Qt::black);
    const auto third = displayState(Qt::black, true);
    auto one = display->update(first, false);
    auto two = display->update(second, false);
    auto three = display->update(third, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return host.held.size() == 1; }));
    host.hold = false;
    host.held[0].success();
    awaitTask(three);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0], sent(first));
    EXPECT_EQ(host.calls[1], sent(third));
    EXPECT_TRUE(one.isReady());
    EXPECT_TRUE(two.isReady());
}

TEST(ReaderDisplay, NothingIsSentWithoutTheHostFlagAndAMissingHandlerIsNoFailure)
{
    DisplayHost host;
    auto display = app::createReaderDisplay(&host.messenger);
    awaitTask(display->update(displayState(Qt::white, false, false), false));
    awaitTask(display->update(displayState(Qt::white, false, false), true));
    EXPECT_TRUE(host.calls.empty());

    channels::Messenger bare; // the executable has no display handler
    auto unhandled = app::createReaderDisplay(&bare);
    EXPECT_NO_THROW(awaitTask(unhandled->update(displayState(Qt::white), false)));
}

TEST(ReaderScreenAwake, SendsEachChangeOnceInOrderAndAFinalReleaseOnDispose)
{
    channels::Messenger messenger;
    std::vector<QJsonObject> requests;
    messenger.setHandler(
        "tessik_reader/apple", [&](const channels::MethodCall &call, channels::ReplySink reply) {
            EXPECT_EQ(call.method, "request");
            requests.push_back(QJsonDocument::fromJson(call.text().toUtf8()).object());
            reply.error("account-changed", "The account workspace changed.");
        });
    auto awake = app::createReaderScreenAwake(&messenger, kNamespace);
    auto enabledOf = [&] {
        std::vector<bool> values;
        for (const QJsonObject &r : requests)
            values.push_back(r.value("options").toObject().value("enabled").toBool());
        return values;
    };

    awaitTask(awake->update(false)); // the first value is always sent
    awaitTask(awake->update(false));
    EXPECT_EQ(enabledOf(), (std::vector<bool>{false}));
    awake->update(true);
    awake->update(false);
    awaitTask(awake->update(false, true));
    EXPECT_EQ(enabledOf(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(requests[0], (QJsonObject{{"plugin", "ReaderScreenAwake"},
                                        {"method", "setEnabled"},
                                        {"options", QJsonObject{{"enabled", false}}},
                                        {"accountScope", kNamespace}}));

    awake->dispose();
    awake->dispose();
    awaitTask(awake->update(true, true));
    EXPECT_EQ(enabledOf(), (std::vector<bool>{false, true, false, false, false}));
}

TEST(ReaderScreenAwake, TheExecutableKeepsTheDisplayAwakeOnlyForItsOwnScope)
{
    nativetest::BridgeHarness native;
    const ::ReaderScreenAwake &held = native.bridge->screenAwake();

    auto local = app::createReaderScreenAwake(&native.messenger, std::nullopt);
    awaitTask(local->update(true));
    EXPECT_TRUE(held.enabled()) << "the local workspace's request carries a null scope";

    // A workspace of another account is refused, and the display stays as it was.
    auto other = app::createReaderScreenAwake(&native.messenger, kNamespace);
    awaitTask(other->update(false));
    EXPECT_TRUE(held.enabled());

    local->dispose();
    local.reset(); // the queued release still goes out
    ASSERT_TRUE(testsupport::waitUntil([&] { return !held.enabled(); }));
}
