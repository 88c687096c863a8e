#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

#include <messenger.h>

#include <optional>

namespace app {

// Native requests to the executable's "Filesystem" plugin on "tessik_reader/apple", sent in the
// workspace's account scope.
class FilesystemClient
{
public:
    FilesystemClient(channels::Messenger *messenger, std::optional<QString> accountScope);

    // Gives the decoded reply object; a channel error throws ChannelFailure.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject options) const;
    // A read request whose reply carries the bytes as base64 text under "data".
    QCoro::Task<QByteArray> readBytes(QString method, QJsonObject options) const;

private:
    QCoro::Task<QString> send(QString method, QJsonObject options) const;
    static QJsonObject decode(const QString &reply);

    QPointer<channels::Messenger> messenger_;
    std::optional<QString> accountScope_;
};

} // namespace app
