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

private:
    QPointer<channels::Messenger> messenger_;
    std::optional<QString> accountScope_;
};

} // namespace app
