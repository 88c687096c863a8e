#include "platform/server/filesystem_client.h"

#include "platform/host/channel_call.h"

#include <QJsonDocument>

namespace app {

FilesystemClient::FilesystemClient(channels::Messenger *messenger,
                                   std::optional<QString> accountScope)
    : messenger_(messenger)
    , accountScope_(std::move(accountScope))
{}

QCoro::Task<QString> FilesystemClient::send(QString method, QJsonObject options) const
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
    co_return co_await pending;
}

QJsonObject FilesystemClient::decode(const QString &reply)
{
    const QJsonDocument decoded = QJsonDocument::fromJson(reply.toUtf8());
    if (!decoded.isObject())
        throw std::runtime_error("The Filesystem reply is not an object");
    return decoded.object();
}

QCoro::Task<QJsonObject> FilesystemClient::request(QString method, QJsonObject options) const
{
    auto sent = send(std::move(method), std::move(options));
    const QString reply = co_await sent;
    co_return decode(reply);
}

QCoro::Task<QByteArray> FilesystemClient::readBytes(QString method, QJsonObject options) const
{
    auto sent = send(std::move(method), std::move(options));
    const QString reply = co_await sent;
    // The usual reply is exactly {"data":"<base64>"}: base64 needs no JSON escapes, so its text
    // can be decoded in place instead of going through a parsed document (pieces are large).
    static constexpr QLatin1String head("{\"data\":\"");
    static constexpr QLatin1String tail("\"}");
    QStringView base64;
    if (reply.startsWith(head) && reply.endsWith(tail) && reply.size() >= head.size() + tail.size())
        base64 = QStringView(reply).sliced(head.size(), reply.size() - head.size() - tail.size());
    if (base64.isNull() || base64.contains(QLatin1Char('"')) ||
        base64.contains(QLatin1Char('\\'))) {
        const QJsonValue data = decode(reply).value(QStringLiteral("data"));
        if (!data.isString())
            throw std::runtime_error("The native file data is missing");
        auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("The native file data is not base64");
        co_return decoded.decoded;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("The native file data is not base64");
    co_return decoded.decoded;
}

} // namespace app
