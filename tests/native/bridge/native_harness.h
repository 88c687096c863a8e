#pragma once

#include "ai_key_store.h"
#include "app_activity.h"
#include "event_loop.h"
#include "messenger.h"
#include "reader_native_bridge.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nativetest {

// A secure store whose answers a test sets; counts the calls it gets.
class FakeKeys : public AiKeyStore
{
public:
    Status findStatus = Status::NotFound;
    Status removeStatus = Status::Ok;
    int calls = 0;

    void find(const QString &, const QString &, Answer answer) override
    {
        ++calls;
        answer(findStatus);
    }
    void remove(const QString &, const QString &, Answer answer) override
    {
        ++calls;
        answer(removeStatus);
    }
};

// Points the per-user folders at a fresh temporary home for the life of the object.
class PrivateHome
{
public:
    PrivateHome()
        : saved_(qgetenv("HOME"))
    {
        qputenv("HOME", dir_.path().toUtf8());
    }
    ~PrivateHome() { qputenv("HOME", saved_); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

inline QDBusConnection noBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tessik-bus"),
                                         QStringLiteral("tessik-no-bus"));
}

inline QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QJsonObject parsedObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// One bridge on its own messenger, with every edge it has under the test's control.
class BridgeHarness
{
public:
    // Without `fakeKeys`, the AI key status comes from the system's secure store.
    explicit BridgeHarness(channels::FilePanels *panels = nullptr,
                           std::optional<QDBusConnection> bus = noBus(), bool fakeKeys = true)
    {
        activity.setState(Qt::ApplicationActive);
        bridge = std::make_unique<ReaderNativeBridge>(
            messenger, &window, panels,
            ReaderNativeBridge::Hosts{fakeKeys ? keys : nullptr, bus, &activity});
        messenger.setHandler(ReaderNativeBridge::kEventChannel,
                             [this](const channels::MethodCall &call, channels::ReplySink) {
                                 events.push_back(parsedObject(call.text()));
                             });
    }

    // Sends one call and waits for its answers; every call must be answered exactly once.
    channels::ChannelReply send(const QString &channel, const QString &method,
                                channels::ChannelArgument argument)
    {
        auto replies = std::make_shared<std::vector<channels::ChannelReply>>();
        messenger.invoke(channel, {method, std::move(argument)},
                         [replies](const channels::ChannelReply &r) { replies->push_back(r); });
        // Generous: the size-limit calls move hundreds of megabytes on a machine that may be busy.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !replies->empty(); }, 120000));
        testsupport::drainEvents();
        EXPECT_EQ(replies->size(), 1u);
        return replies->empty() ? channels::ChannelReply{} : replies->front();
    }

    channels::ChannelReply request(const QJsonObject &request)
    {
        return send(ReaderNativeBridge::kChannel, QStringLiteral("request"), jsonText(request));
    }

    channels::ChannelReply call(const QString &plugin, const QString &method,
                                const QJsonObject &options = {})
    {
        QJsonObject message{{QStringLiteral("plugin"), plugin},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("options"), options}};
        if (const auto &scope = bridge->accountNamespace())
            message.insert(QStringLiteral("accountScope"), *scope);
        return request(message);
    }

    channels::ChannelReply configure(channels::ChannelArgument scope)
    {
        return send(ReaderNativeBridge::kChannel, QStringLiteral("configureScope"),
                    std::move(scope));
    }

    PrivateHome home;
    channels::Messenger messenger;
    QWidget window;
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
    AppActivity activity;
    std::unique_ptr<ReaderNativeBridge> bridge;
    std::vector<QJsonObject> events;
};

inline QJsonObject resultOf(const channels::ChannelReply &reply)
{
    const auto *text = std::get_if<QString>(&reply);
    EXPECT_NE(text, nullptr) << "expected a text reply";
    return text ? parsedObject(*text) : QJsonObject();
}

inline channels::ChannelError errorOf(const channels::ChannelReply &reply)
{
    const auto *error = std::get_if<channels::ChannelError>(&reply);
    EXPECT_NE(error, nullptr) << "expected an error reply";
    return error ? *error : channels::ChannelError{};
}

} // namespace nativetest
