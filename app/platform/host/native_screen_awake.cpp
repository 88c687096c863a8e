#include "platform/host/native_screen_awake.h"

#include "platform/host/channel_call.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace app {

namespace {

const QString kNativeChannel = QStringLiteral("tessik_reader/apple");

QString keepAwakeRequest(bool enabled, const std::optional<QString> &accountNamespace)
{
    const QJsonObject request{
        {QStringLiteral("plugin"), QStringLiteral("ReaderScreenAwake")},
        {QStringLiteral("method"), QStringLiteral("setEnabled")},
        {QStringLiteral("options"), QJsonObject{{QStringLiteral("enabled"), enabled}}},
        {QStringLiteral("accountScope"),
         accountNamespace ? QJsonValue(*accountNamespace) : QJsonValue(QJsonValue::Null)}};
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

} // namespace

NativeReaderScreenAwake::NativeReaderScreenAwake(channels::Messenger *messenger,
                                                 std::optional<QString> accountNamespace)
    : messenger_(messenger)
    , accountNamespace_(std::move(accountNamespace))
{}

QCoro::Task<> NativeReaderScreenAwake::update(bool enabled, bool force)
{
    if (disposed_ || (!force && last_ == enabled))
        return chain_.run([]() -> QCoro::Task<> { co_return; });
    last_ = enabled;
    return chain_.run(
        [messenger = messenger_, request = keepAwakeRequest(enabled, accountNamespace_)] {
            return send(messenger, request);
        });
}

void NativeReaderScreenAwake::dispose()
{
    if (disposed_)
        return;
    // Queued before the mark, so the release is still sent; it runs to its end on its own.
    QCoro::Task<> release = update(false, true);
    disposed_ = true;
}

QCoro::Task<> NativeReaderScreenAwake::send(QPointer<channels::Messenger> messenger,
                                            QString request)
{
    if (!messenger)
        co_return;
    // A refused request (another account scope, say) leaves the display as it was; the reply
    // carries nothing the adapter needs.
    QCoro::Task<channels::ChannelReply> call =
        invokeChannel(*messenger, kNativeChannel, {QStringLiteral("request"), request});
    co_await call;
}

std::unique_ptr<ReaderScreenAwake> createReaderScreenAwake(channels::Messenger *messenger,
                                                           std::optional<QString> accountNamespace)
{
    return std::make_unique<NativeReaderScreenAwake>(messenger, std::move(accountNamespace));
}

} // namespace app
