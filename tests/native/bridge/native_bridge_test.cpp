#include "native_harness.h"
#include "reader_account_storage.h"
#include "reader_screen_awake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace nativetest;
using channels::ChannelError;
using channels::ChannelReply;

namespace {

const QString kScope = QString(64, QLatin1Char('a'));
const QString kOtherScope = QString(64, QLatin1Char('b'));

ChannelError error(const char *code, const char *message)
{
    return {QString::fromUtf8(code), QString::fromUtf8(message), QJsonValue()};
}

QString requestText(const QString &plugin, const QString &method)
{
    return QStringLiteral(R"({"plugin":"%1","method":"%2"})").arg(plugin, method);
}

// A request for "App" "getState" whose UTF-8 form is exactly `bytes` long, padded with a
// two-byte character so that bytes and characters differ.
QString paddedRequest(qsizetype bytes, const QString &head)
{
    const QString open = head + QStringLiteral(R"("pad":")");
    const QString close = QStringLiteral("\"}");
    const qsizetype room = bytes - open.toUtf8().size() - close.size();
    QString pad(room / 2, QChar(0x00E9));
    if (room % 2)
        pad += QLatin1Char('x');
    return open + pad + close;
}

} // namespace

TEST(NativeBridge, RefusesEveryBadCallWithTheBridgesOwnError)
{
    BridgeHarness h;
    const QString apple = ReaderNativeBridge::kChannel;
    const QString ai = ReaderNativeBridge::kAiChannel;
    const ChannelError invalidRequest = error("invalid-request", "Invalid native request.");
    const ChannelError unsupported =
        error("native-reader", "Unsupported native service operation.");
    struct Case
    {
        const char *name;
        QString channel;
        QString method;
        channels::ChannelArgument argument;
        ChannelError expected;
    };
    const QString deep = QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
    const std::vector<Case> cases{
        {"other method", apple, "other", QString("{}"), invalidRequest},
        {"request without text", apple, "request", std::monostate{}, invalidRequest},
        {"request with a map", apple, "request", QVariantMap{{"plugin", "App"}}, invalidRequest},
        {"malformed JSON", apple, "request", QString("{\"plugin\":"), invalidRequest},
        {"array", apple, "request", QString("[]"), invalidRequest},
        {"string", apple, "request", QString("\"App\""), invalidRequest},
        {"number", apple, "request", QString("12"), invalidRequest},
        {"deep nesting", apple, "request", deep, invalidRequest},
        {"no plugin", apple, "request", QString(R"({"method":"getState"})"), invalidRequest},
        {"no method", apple, "request", QString(R"({"plugin":"App"})"), invalidRequest},
        {"plugin not a string", apple, "request", QString(R"({"plugin":1,"method":"x"})"),
         invalidRequest},
        {"method not a string", apple, "request", QString(R"({"plugin":"App","method":[]})"),
         invalidRequest},
        {"scope while none is set", apple, "request",
         QString(R"({"plugin":"App","method":"getState","accountScope":"%1"})").arg(kScope),
         error("account-changed", "The account workspace changed.")},
        {"upper-case scope", apple, "configureScope", kScope.toUpper(),
         error("invalid-scope", "Invalid account workspace.")},
        {"scope with a line feed", apple, "configureScope", kScope.left(63) + "\n",
         error("invalid-scope", "Invalid account workspace.")},
        {"short scope", apple, "configureScope", QString("abc"),
         error("invalid-scope", "Invalid account workspace.")},
        {"ai array", ai, "getStatus", QString("[]"), error("invalid-ai", "Invalid AI request.")},
        {"ai malformed", ai, "getStatus", QString("{"), error("invalid-ai", "Invalid AI request.")},
        {"ai without text", ai, "getStatus", std::monostate{},
         error("invalid-ai", "Invalid AI request.")},
        {"ai unknown operation", ai, "storeKey", QString("{}"), unsupported},
        {"screen awake without flag", apple, "request",
         requestText("ReaderScreenAwake", "setEnabled"),
         error("native-reader", "Invalid screen awake request.")},
        {"screen awake flag as text", apple, "request",
         QString(
             R"({"plugin":"ReaderScreenAwake","method":"setEnabled","options":{"enabled":"1"}})"),
         error("native-reader", "Invalid screen awake request.")},
        {"screen awake options as array", apple, "request",
         QString(R"({"plugin":"ReaderScreenAwake","method":"setEnabled","options":[true]})"),
         error("native-reader", "Invalid screen awake request.")},
        {"screen awake other method", apple, "request",
         QString(R"({"plugin":"ReaderScreenAwake","method":"set","options":{"enabled":true}})"),
         error("native-reader", "Invalid screen awake request.")},
        {"app other method", apple, "request", requestText("App", "setState"),
         error("native-reader", "Unsupported application operation.")},
        {"plugin names are exact", apple, "request", requestText("app", "getState"), unsupported},
        {"unknown plugin", apple, "request", requestText("Nope", "x"), unsupported},
        {"known plugin, unknown method", apple, "request", requestText("NativeAi", "storeKey"),
         unsupported},
        {"import, unknown method", apple, "request", requestText("NativeEpubImport", "prepare"),
         unsupported},
        {"narration, unknown method", apple, "request", requestText("SystemNarration", "pause"),
         unsupported},
        {"speak without options", apple, "request", requestText("SystemNarration", "speak"),
         error("native-reader", "Invalid system speech request.")},
        {"link without url", apple, "request", requestText("ReaderExternalLinks", "open"),
         error("native-reader", "Unsupported external URL.")},
        {"file actions, unknown method", apple, "request",
         requestText("ReaderFileActions", "pickFolder"),
         error("native-reader", "Unsupported backup operation.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(h.send(c.channel, c.method, c.argument)), c.expected);
    }
    EXPECT_EQ(h.bridge->accountNamespace(), std::nullopt);
}

TEST(NativeBridge, AnswersTheAppStateAndTheAiStatusOnBothChannels)
{
    BridgeHarness h;
    EXPECT_EQ(resultOf(h.call("App", "getState")), (QJsonObject{{"isActive", true}}));
    h.activity.setState(Qt::ApplicationInactive);
    EXPECT_EQ(resultOf(h.call("App", "getState")), (QJsonObject{{"isActive", false}}));

    // Extra keys are ignored; options that are no object count as {}.
    EXPECT_EQ(resultOf(h.request({{"plugin", "NativeAi"},
                                  {"method", "getStatus"},
                                  {"options", QJsonArray{1}},
                                  {"id", 7}})),
              (QJsonObject{{"hasKey", false}}));
    h.keys->findStatus = AiKeyStore::Status::Ok;
    EXPECT_EQ(resultOf(h.send(ReaderNativeBridge::kAiChannel, "getStatus", QString("{}"))),
              (QJsonObject{{"hasKey", true}}));
    h.keys->findStatus = AiKeyStore::Status::Unavailable;
    EXPECT_EQ(errorOf(h.send(ReaderNativeBridge::kAiChannel, "getStatus", QString("{}"))),
              error("native-reader", "Secure storage could not be opened."));

    EXPECT_EQ(resultOf(h.send(ReaderNativeBridge::kAiChannel, "removeKey", QString("{}"))),
              QJsonObject());
    h.keys->removeStatus = AiKeyStore::Status::NotFound;
    EXPECT_EQ(resultOf(h.call("NativeAi", "removeKey")), QJsonObject());
    h.keys->removeStatus = AiKeyStore::Status::Unavailable;
    EXPECT_EQ(errorOf(h.call("NativeAi", "removeKey")),
              error("native-reader", "The saved key could not be removed."));
}

TEST(NativeBridge, MeasuresRequestLimitsInUtf8Bytes)
{
    BridgeHarness h;
    const QString head = QStringLiteral(R"({"plugin":"App","method":"getState",)");
    const qsizetype limit = ReaderNativeBridge::kMaxRequestBytes;
    EXPECT_EQ(resultOf(h.send(ReaderNativeBridge::kChannel, "request", paddedRequest(limit, head))),
              (QJsonObject{{"isActive", true}}));
    EXPECT_EQ(
        errorOf(h.send(ReaderNativeBridge::kChannel, "request", paddedRequest(limit + 1, head)))
            .code,
        "invalid-request");

    const qsizetype aiLimit = ReaderNativeBridge::kMaxAiBytes;
    EXPECT_EQ(resultOf(h.send(ReaderNativeBridge::kAiChannel, "getStatus",
                              paddedRequest(aiLimit, QStringLiteral("{")))),
              (QJsonObject{{"hasKey", false}}));
    EXPECT_EQ(errorOf(h.send(ReaderNativeBridge::kAiChannel, "getStatus",
                             paddedRequest(aiLimit + 1, QStringLiteral("{"))))
                  .code,
              "invalid-ai");
}

TEST(NativeBridge, ConfigureScopeSetsTheScopeAndRebuildsItsStorageOnTheNextRequest)
{
    BridgeHarness h;
    // With no scope, requests without one (or with a non-text one) pass and build the scope.
    EXPECT_FALSE(h.bridge->hasDataScope());
    EXPECT_TRUE(channels::isSuccess(
        h.request({{"plugin", "App"}, {"method", "getState"}, {"accountScope", 5}})));
    EXPECT_TRUE(h.bridge->hasDataScope());

    EXPECT_EQ(h.configure(kScope), ChannelReply{});
    EXPECT_EQ(h.bridge->accountNamespace(), kScope);
    EXPECT_FALSE(h.bridge->hasDataScope());
    for (auto directory :
         {ReaderAccountStorage::Directory::Documents, ReaderAccountStorage::Directory::Caches}) {
        const QFileInfo folder(ReaderAccountStorage::root(directory, kScope));
        EXPECT_TRUE(folder.isDir()) << folder.filePath().toStdString();
        EXPECT_EQ(QFile::permissions(folder.filePath()) & 0x0077, 0);
    }

    // A refused request builds nothing, for every plugin.
    EXPECT_EQ(errorOf(h.request({{"plugin", "ReaderScreenAwake"}, {"method", "setEnabled"}})).code,
              "account-changed");
    EXPECT_EQ(
        errorOf(
            h.request({{"plugin", "App"}, {"method", "getState"}, {"accountScope", kOtherScope}}))
            .code,
        "account-changed");
    EXPECT_FALSE(h.bridge->hasDataScope());

    EXPECT_TRUE(channels::isSuccess(h.call("App", "getState")));
    ASSERT_TRUE(h.bridge->hasDataScope());
    const ReaderNativeBridge::DataScope *built = &h.bridge->dataScope();

    EXPECT_EQ(h.configure(kScope), ChannelReply{});
    EXPECT_EQ(&h.bridge->dataScope(), built) << "the same scope keeps its storage";

    EXPECT_EQ(errorOf(h.configure(kOtherScope.toUpper())).code, "invalid-scope");
    EXPECT_EQ(h.bridge->accountNamespace(), kScope);
    EXPECT_EQ(&h.bridge->dataScope(), built) << "a refused change keeps everything";

    EXPECT_EQ(h.configure(std::monostate{}), ChannelReply{});
    EXPECT_EQ(h.bridge->accountNamespace(), std::nullopt);
    EXPECT_FALSE(h.bridge->hasDataScope());
}

TEST(NativeBridge, RefusesAScopeWhoseAccountsFolderIsALink)
{
    BridgeHarness h;
    const QString documents =
        ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents);
    const QString cache =
        ReaderAccountStorage::root(ReaderAccountStorage::Directory::Caches, kScope);
    QDir(h.home.path()).mkpath("elsewhere");
    ASSERT_TRUE(QFile::link(h.home.path() + "/elsewhere", documents + "/accounts"));

    EXPECT_EQ(h.configure(kScope),
              ChannelReply(error("storage-unavailable", "Account storage is unavailable.")));
    EXPECT_EQ(h.bridge->accountNamespace(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cache)) << "the caches side is not touched";
    EXPECT_TRUE(QDir(h.home.path() + "/elsewhere").isEmpty());
}

TEST(NativeBridge, SendsTheAppStateEventsWithTheCurrentScope)
{
    BridgeHarness h;
    h.activity.setState(Qt::ApplicationInactive);
    testsupport::drainEvents();
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0], (QJsonObject{{"plugin", "App"},
                                        {"event", "appStateChange"},
                                        {"value", QJsonObject{{"isActive", false}}},
                                        {"accountScope", QJsonValue::Null}}));
    h.configure(kScope);
    h.activity.setState(Qt::ApplicationActive);
    testsupport::drainEvents();
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[1].value("accountScope"), kScope);
    EXPECT_EQ(h.events[1].value("value"), (QJsonObject{{"isActive", true}}));

    // An event JSON cannot carry is dropped.
    h.bridge->emitEvent("App", "x", {{"n", qQNaN()}}, std::nullopt);
    testsupport::drainEvents();
    EXPECT_EQ(h.events.size(), 2u);
}

TEST(NativeBridge, AnswersOnceWhenTheBridgeIsGone)
{
    BridgeHarness h;
    h.bridge.reset();
    // Its handlers are removed with it, so the messenger reports no handler at all.
    const ChannelReply reply = h.send(ReaderNativeBridge::kChannel, "request", QString("{}"));
    EXPECT_TRUE(std::holds_alternative<channels::NotImplemented>(reply));
}

TEST(NativeBridge, KeepAwakeRequestsAreAnsweredWithoutABus)
{
    BridgeHarness h;
    EXPECT_EQ(resultOf(h.call("ReaderScreenAwake", "setEnabled", {{"enabled", true}})),
              QJsonObject());
    testsupport::drainEvents();
    EXPECT_TRUE(h.bridge->screenAwake().enabled());
    EXPECT_FALSE(h.bridge->screenAwake().held());
}
