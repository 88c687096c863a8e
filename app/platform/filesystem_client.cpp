#include "filesystem_client.h"

#include "channel_call.h"

#include <QJsonDocument>

namespace app {

FilesystemClient::FilesystemClient(channels::Messenger *messenger,
                                   std::optional<QString> accountScope)
    : messenger_(messenger)
    , accountScope_(std::move(accountScope))
{}

QCoro::Task<QJsonObject> FilesystemClient::request(QString method, QJsonObject options) const
{
    if (!messenger_)
        throw std::runtime_error("The native channel is gone");
    const QJsonObject message{
        {QStringLiteral("plugin"), QStringLiteral("Filesystem")},
        {QStringLiteral("method"), method},
        {QStringLiteral("options"), options},
        {QStringLiteral("accountScope"),
         accountScope_ ? QJsonValue(*accountScope_) : QJsonValue(QJsonValue::Null)},
    };
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    auto pending = invokeChannelForText(*messenger_, QStringLiteral("tessik_reader/apple"),
                                        channels::MethodCall{QStringLiteral("request"), text});
    const QString reply = co_await pending;
    const QJsonDocument decoded = QJsonDocument::fromJson(reply.toUtf8());
    if (!decoded.isObject())
        throw std::runtime_error("The Filesystem reply is not an object");
    co_return decoded.object();
}

} // namespace app
