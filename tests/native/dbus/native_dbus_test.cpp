#include "native_ai_service.h"
#include "native_harness.h"
#include "reader_screen_awake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QSet>
#include <qt6keychain/keychain.h>

using namespace nativetest;

namespace {

// The desktop's screen saver as far as keep-awake uses it.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QSet<uint> held;
    int inhibits = 0;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        Q_UNUSED(application);
        lastReason = reason;
        held.insert(++next);
        ++inhibits;
        return next;
    }
    void UnInhibit(uint cookie) { held.remove(cookie); }

public:
    QString lastReason;

private:
    uint next = 0;
};

// Publishes a fake screen saver on its own connection, so calls really cross the bus.
class ScreenSaverService
{
public:
    ScreenSaverService()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("fake-screensaver")))
    {
        bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake,
                           QDBusConnection::ExportAllSlots);
    }
    ~ScreenSaverService()
    {
        stop();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    }
    bool start() { return bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")); }
    void stop() { bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver")); }

    FakeScreenSaver fake;
    QDBusConnection bus;
};

#define REQUIRE_BUS()                                                                              \
    if (!QDBusConnection::sessionBus().isConnected())                                              \
    GTEST_SKIP() << "runs in the private bus run"

void setEnabled(BridgeHarness &h, bool enabled)
{
    EXPECT_EQ(resultOf(h.call("ReaderScreenAwake", "setEnabled", {{"enabled", enabled}})),
              QJsonObject());
}

// Lets every D-Bus round trip that is under way finish.
void settle()
{
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("x.y"));
    testsupport::drainEvents();
}

bool saveKey()
{
    QKeychain::WritePasswordJob job(NativeAiService::keyService());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(NativeAiService::kAccount);
    job.setTextData(QStringLiteral("secret"));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError;
}

} // namespace

TEST(KeepAwake, HoldsOneRequestWhileWantedAndActive)
{
    REQUIRE_BUS();
    ScreenSaverService service;
    ASSERT_TRUE(service.start());
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    const ReaderScreenAwake &awake = h.bridge->screenAwake();

    setEnabled(h, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return awake.held(); }));
    EXPECT_EQ(service.fake.held.size(), 1);
    EXPECT_EQ(service.fake.lastReason, "Tessik Reader open book");
    setEnabled(h, true);
    settle();
    EXPECT_EQ(service.fake.inhibits, 1) << "asking twice holds one request";

    setEnabled(h, false);
    EXPECT_FALSE(awake.held());
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.fake.held.isEmpty(); }));

    // Not active: nothing is held until the application becomes active.
    h.activity.setState(Qt::ApplicationInactive);
    setEnabled(h, true);
    settle();
    EXPECT_EQ(service.fake.inhibits, 1);
    h.activity.setState(Qt::ApplicationActive);
    ASSERT_TRUE(testsupport::waitUntil([&] { return awake.held(); }));
    EXPECT_EQ(service.fake.inhibits, 2);

    // Resigning releases it though the wish stays; coming back asks anew.
    h.activity.setState(Qt::ApplicationInactive);
    EXPECT_FALSE(awake.held());
    EXPECT_TRUE(awake.enabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.fake.held.isEmpty(); }));
    h.activity.setState(Qt::ApplicationActive);
    ASSERT_TRUE(testsupport::waitUntil([&] { return awake.held(); }));
    EXPECT_EQ(service.fake.inhibits, 3);

    // The event reaches the code library after the request was re-evaluated.
    ASSERT_FALSE(h.events.empty());
    EXPECT_EQ(h.events.back().value("value"), (QJsonObject{{"isActive", true}}));

    h.bridge.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.fake.held.isEmpty(); }));
}

TEST(KeepAwake, AGrantThatArrivesAfterTheWishEndedIsGivenBack)
{
    REQUIRE_BUS();
    ScreenSaverService service;
    ASSERT_TRUE(service.start());
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    setEnabled(h, true);
    // Still waiting for the answer: the wish ends before it arrives.
    h.bridge->dataScope();
    h.activity.setState(Qt::ApplicationInactive);
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.fake.inhibits == 1; }));
    settle();
    EXPECT_FALSE(h.bridge->screenAwake().held());
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.fake.held.isEmpty(); }));
}

TEST(KeepAwake, NoScreenSaverOnTheBusFailsSilentlyAndIsRetried)
{
    REQUIRE_BUS();
    ScreenSaverService service;
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    setEnabled(h, true);
    settle();
    EXPECT_FALSE(h.bridge->screenAwake().held());

    ASSERT_TRUE(service.start());
    h.activity.setState(Qt::ApplicationInactive);
    h.activity.setState(Qt::ApplicationActive);
    EXPECT_TRUE(testsupport::waitUntil([&] { return h.bridge->screenAwake().held(); }));
}

TEST(AiKeyStatus, LooksUpAndRemovesTheSavedKeyInTheSecretStore)
{
    REQUIRE_BUS();
    BridgeHarness h(nullptr, noBus(), false);
    const QString ai = ReaderNativeBridge::kAiChannel;
    EXPECT_EQ(resultOf(h.send(ai, "getStatus", QString("{}"))), (QJsonObject{{"hasKey", false}}));
    EXPECT_EQ(resultOf(h.send(ai, "removeKey", QString("{}"))), QJsonObject());

    ASSERT_TRUE(saveKey());
    EXPECT_EQ(resultOf(h.send(ai, "getStatus", QString("{}"))), (QJsonObject{{"hasKey", true}}));
    EXPECT_EQ(resultOf(h.call("NativeAi", "removeKey")), QJsonObject());
    EXPECT_EQ(resultOf(h.call("NativeAi", "getStatus")), (QJsonObject{{"hasKey", false}}));
}

TEST(AiKeyStatusWithoutBus, ReportsTheStoreAsUnavailable)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    BridgeHarness h(nullptr, noBus(), false);
    const QString ai = ReaderNativeBridge::kAiChannel;
    EXPECT_EQ(errorOf(h.send(ai, "getStatus", QString("{}"))),
              (channels::ChannelError{"native-reader", "Secure storage could not be opened.",
                                      QJsonValue()}));
    EXPECT_EQ(errorOf(h.send(ai, "removeKey", QString("{}"))),
              (channels::ChannelError{"native-reader", "The saved key could not be removed.",
                                      QJsonValue()}));
}

TEST(KeepAwakeWithoutBus, AnswersAndHoldsNothing)
{
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    setEnabled(h, true);
    settle();
    EXPECT_FALSE(h.bridge->screenAwake().held());
}

#include "native_dbus_test.moc"
