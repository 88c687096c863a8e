/*
 * Drives the reader's media controls over a real session bus. The bus tests build a BridgeHarness
 * on the process's session connection, send plugin requests with request(), and look at the
 * outcome through MediaClient, which holds a second connection. Key presses go the other way:
 * MediaClient::press sends a call over the bus, and what the player makes of it comes back as
 * "command" events that commands() picks out of the harness. The player and its client share one
 * main thread, so a call has to wait by handling events. The session connection and the bus name
 * outlive a single harness, so a test that shows playback ends by stopping or clearing it.
 */
#include "native_harness.h"
#include "now_playing.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

using namespace nativetest;

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Collects the player's PropertiesChanged signals as a desktop shell would.
class ChangeListener : public QObject
{
    Q_OBJECT

public:
    std::vector<QVariantMap> changes;

public slots:
    void changed(const QString &interface, const QVariantMap &values, const QStringList &)
    {
        // The signal names the interface whose properties changed, and several interfaces live at
        // one path. Changes of the root interface are dropped, so changes.back() is the player's
        // latest.
        if (interface == kPlayer)
            changes.push_back(values);
    }
};

// A media controls client on its own connection, so every call really crosses the bus.
class MediaClient
{
public:
    // A connection name of its own makes Qt open a second connection; sessionBus() would hand back
    // the one the harness is given.
    MediaClient()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("mpris-client")))
    {
        // Connected in the constructor, so a client made before the first playback state misses no
        // signal. SLOT is matched as text at run time: if the parameter types of changed() are
        // altered here or there alone, the code still compiles and no change arrives.
        bus.connect(QString(), kPath, kProperties, QStringLiteral("PropertiesChanged"), &listener,
                    SLOT(changed(QString, QVariantMap, QStringList)));
    }
    // Qt keeps connections by name, so the name is given up here; the next test's client would
    // otherwise be handed this same connection.
    ~MediaClient() { QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client")); }

    // Asks the bus itself, not the harness. The question may block, since the bus daemon answers
    // it and not this thread.
    bool owned() const { return bus.interface()->isServiceRegistered(NowPlaying::kBusName); }

    // Calls `method` without blocking the main thread, which serves it; answers the reply.
    QDBusMessage call(const QString &service, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = bus.asyncCall(message);
        EXPECT_TRUE(testsupport::waitUntil([&] { return pending.isFinished(); }, 10000));
        testsupport::drainEvents();
        return pending.reply();
    }
    QVariant property(const QString &interface, const QString &name)
    {
        // Get answers with a single argument that is itself a variant, hence the two steps of
        // unwrapping. The type check does not end the test: value(0) on an empty list gives an
        // invalid variant, which then fails the caller's comparison.
        const QDBusMessage reply =
            call(NowPlaying::kBusName, kProperties, QStringLiteral("Get"), {interface, name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QDBusMessage press(const QString &method, const QVariantList &arguments = {})
    {
        return call(NowPlaying::kBusName, kPlayer, method, arguments);
    }

    QDBusConnection bus;
    ChangeListener listener;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define REQUIRE_BUS()                                                                              \
    if (!QDBusConnection::sessionBus().isConnected())                                              \
    GTEST_SKIP() << "runs in the private bus run"

void request(BridgeHarness &h, const QString &method, const QJsonObject &options = {})
{
    EXPECT_EQ(resultOf(h.call("BackgroundNarration", method, options)), QJsonObject());
}

// Gives the commands since the harness was made, oldest first, as a copy. Callers compare its size
// before and after a press, so it must be taken anew for each look.
std::vector<QJsonObject> commands(const BridgeHarness &h)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject &message : h.events) {
        if (message["plugin"] == "BackgroundNarration" && message["event"] == "command")
            found.push_back(message["value"].toObject());
    }
    return found;
}

} // namespace

TEST(NowPlaying, ShowsThePausedBookAtItsRate)
{
    REQUIRE_BUS();
    // Set before the harness is made, since the DesktopEntry property is expected to give this
    // name back.
    QGuiApplication::setDesktopFileName(QStringLiteral("tessik-reader"));
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    MediaClient client;
    request(h, "configure", {{"title", "Middlemarch"}, {"author", "George Eliot"}});
    EXPECT_FALSE(client.owned()); // nothing is shown before a playback state
    request(h, "setPlaybackState", {{"state", "paused"}, {"playbackRate", 1.5}});
    ASSERT_TRUE(client.owned());

    EXPECT_EQ(client.property(kPlayer, "PlaybackStatus"), QStringLiteral("Paused"));
    EXPECT_EQ(client.property(kPlayer, "Rate").toDouble(), 1.5);
    // These two bounds are the ones ShowsOnlyRatesTheControlsAccept expects reported rates to be
    // held to.
    EXPECT_EQ(client.property(kPlayer, "MinimumRate").toDouble(), 0.5);
    EXPECT_EQ(client.property(kPlayer, "MaximumRate").toDouble(), 3.0);
    for (const char *name : {"CanPlay", "CanPause", "CanSeek", "CanControl"})
        EXPECT_TRUE(client.property(kPlayer, name).toBool()) << name;
    for (const char *name : {"CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(client.property(kPlayer, name).toBool()) << name;
    EXPECT_EQ(client.property(kRoot, "DesktopEntry"), QStringLiteral("tessik-reader"));
    EXPECT_EQ(client.property(kRoot, "Identity"), QStringLiteral("Tessik Reader"));

    const QVariant metadata = client.property(kPlayer, "Metadata");
    // A map inside a variant arrives still packed as a QDBusArgument, so it takes qdbus_cast to
    // read it; the object path below is read in the same way.
    const QVariantMap map = qdbus_cast<QVariantMap>(metadata);
    EXPECT_EQ(map.value("xesam:title"), QStringLiteral("Middlemarch"));
    EXPECT_EQ(map.value("xesam:artist").toStringList(), QStringList{"George Eliot"});
    EXPECT_EQ(map.value("xesam:album"), QStringLiteral("Tessik Reader"));
    EXPECT_TRUE(QFileInfo(QUrl(map.value("mpris:artUrl").toString()).toLocalFile()).isFile());
    EXPECT_FALSE(qdbus_cast<QDBusObjectPath>(map.value("mpris:trackid")).path().isEmpty());
    request(h, "clear");
}

// A state the runtime reports is shown at once, with a PropertiesChanged signal.
TEST(NowPlaying, AnnouncesEachChange)
{
    REQUIRE_BUS();
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    MediaClient client;
    request(h, "setPlaybackState", {{"state", "playing"}, {"playbackRate", 1.0}});
    request(h, "setPlaybackState", {{"state", "paused"}, {"playbackRate", 2.0}});
    // Waits for the value and not for a number of signals, as the two requests may be announced in
    // one signal or more. Rate 2.0 belongs to the second request alone, so the checks below look
    // at the final state.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return !client.listener.changes.empty() &&
               client.listener.changes.back().value("Rate") == 2.0;
    }));
    EXPECT_EQ(client.listener.changes.back().value("PlaybackStatus"), QStringLiteral("Paused"));
    EXPECT_EQ(qdbus_cast<QVariantMap>(client.listener.changes.back().value("Metadata"))
                  .value("xesam:title"),
              QStringLiteral("Tessik Reader")); // not configured
    request(h, "clear");
}

// The cases run in order against one playback session, so each starts from the status the one
// before it left: playing, then paused by the first PlayPause, then playing again by the second.
TEST(NowPlaying, MediaKeysBecomeCommands)
{
    REQUIRE_BUS();
    BridgeHarness h(nullptr, QDBusConnection::sessionBus());
    MediaClient client;
    request(h, "setPlaybackState", {{"state", "playing"}, {"playbackRate", 1.0}});
    struct Case
    {
        const char *method;
        QVariantList arguments;
        QJsonObject command;
        const char *status; // as the controls show it right after the press
    };
    // Stop is expected to send "pause", as there is no stop command. Seek takes microseconds and
    // the command seconds: -30'000'000 becomes seekBackward by 30, and 10'500'000 becomes
    // seekForward by 10.5. The qlonglong casts give the argument the 64-bit type that Seek has on
    // the bus.
    const std::vector<Case> cases{
        {"PlayPause", {}, {{"command", "pause"}}, "Paused"},
        {"PlayPause", {}, {{"command", "play"}}, "Playing"},
        {"Pause", {}, {{"command", "pause"}}, "Paused"},
        {"Play", {}, {{"command", "play"}}, "Playing"},
        {"Stop", {}, {{"command", "pause"}}, "Paused"},
        {"Seek",
         {qlonglong(-30'000'000)},
         {{"command", "seekBackward"}, {"seekOffset", 30}},
         "Paused"},
        {"Seek",
         {qlonglong(10'500'000)},
         {{"command", "seekForward"}, {"seekOffset", 10.5}},
         "Paused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        const size_t before = commands(h).size();
        EXPECT_EQ(client.press(c.method, c.arguments).type(), QDBusMessage::ReplyMessage);
        // This ends the test on failure, since back() on an empty list below would be undefined.
        ASSERT_TRUE(testsupport::waitUntil([&] { return commands(h).size() == before + 1; }));
        EXPECT_EQ(commands(h).back(), c.command);
        // No setPlaybackState is sent between the press and this look, so the status has to follow
        // the key by itself.
        EXPECT_EQ(client.property(kPlayer, "PlaybackStatus"), QString::fromLatin1(c.status));
    }
    // Seeking by nothing, and the track keys that are not offered, send nothing; the seek that
    // follows is the next command.
    for (const char *method : {"Next", "Previous"})
        EXPECT_EQ(client.press(method).type(), QDBusMessage::ReplyMessage);
    client.press("Seek", {qlonglong(0)});
    // Seven cases leave seven commands, so this seek must be the eighth. A command from Next,
    // Previous or the seek by zero would have come before it and spoilt the count.
    client.press("Seek", {qlonglong(-1'000'000)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return commands(h).size() == cases.size() + 1; }));
    EXPECT_EQ(commands(h).back(), (QJsonObject{{"command", "seekBackward"}, {"seekOffset", 1}}));
    request(h, "clear");
}

// After "stopped" or "clear" the name is released and the keys do nothing, even when pressed
// through the reader's own connection.
TEST(NowPlaying, KeysDoNothingOnceStoppedOrCleared)
{
    REQUIRE_BUS();
    struct Case
    {
        const char *method;
        QJsonObject options;
    };
    // The middle case gives no state at all, which is expected to count as stopped.
    for (const Case &c : {Case{"setPlaybackState", {{"state", "stopped"}}},
                          Case{"setPlaybackState", {}}, Case{"clear", {}}}) {
        SCOPED_TRACE(std::string(c.method) + " " + jsonText(c.options).toStdString());
        BridgeHarness h(nullptr, QDBusConnection::sessionBus());
        MediaClient client;
        request(h, "setPlaybackState", {{"state", "playing"}, {"playbackRate", 1.0}});
        ASSERT_TRUE(client.owned());
        request(h, c.method, c.options);
        EXPECT_FALSE(client.owned());
        // The connection's unique name still reaches the player once the well-known name is gone.
        // The presses are expected to get ordinary replies, not errors, and to leave no command
        // behind.
        const QString reader = QDBusConnection::sessionBus().baseService();
        for (const char *method : {"Play", "Pause", "PlayPause"})
            EXPECT_EQ(client.call(reader, kPlayer, method).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(client.call(reader, kPlayer, "Seek", {qlonglong(5'000'000)}).type(),
                  QDBusMessage::ReplyMessage);
        EXPECT_TRUE(commands(h).empty());
    }
}

TEST(NowPlaying, ShowsOnlyRatesTheControlsAccept)
{
    REQUIRE_BUS();
    struct Case
    {
        QJsonValue reported;
        double shown;
    };
    // A missing rate, a text, zero and a negative number fall back to 1.0, whereas a positive
    // number outside the range goes to the nearer bound: 0.25 shows as 0.5 and 5 as 3.0.
    for (const Case &c : {Case{QJsonValue(), 1.0}, Case{"fast", 1.0}, Case{0, 1.0}, Case{-2, 1.0},
                          Case{0.25, 0.5}, Case{5, 3.0}, Case{2.5, 2.5}}) {
        SCOPED_TRACE(jsonText({{"rate", c.reported}}).toStdString());
        BridgeHarness h(nullptr, QDBusConnection::sessionBus());
        MediaClient client;
        QJsonObject options{{"state", "paused"}};
        // The null case stands for a rate that was not given, so its key is left out of the
        // request.
        if (!c.reported.isNull())
            options.insert("playbackRate", c.reported);
        request(h, "setPlaybackState", options);
        EXPECT_EQ(client.property(kPlayer, "Rate").toDouble(), c.shown);
        request(h, "clear");
    }
}

// Has no REQUIRE_BUS, so it runs in the ordinary test run too. request() checks that each answer
// is an empty object, even for a title that is a number and a state that is missing.
TEST(NowPlayingWithoutBus, AnswersEveryRequest)
{
    BridgeHarness h; // no bus at all
    request(h, "configure", {{"title", 7}});
    request(h, "setPlaybackState", {{"state", "playing"}, {"playbackRate", 1.25}});
    request(h, "clear");
    request(h, "setPlaybackState", {});
}

#include "now_playing_test.moc"
