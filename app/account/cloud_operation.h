#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace app::account {

// One cloud library operation of the page turned into one request of the account service.
struct CloudOperation
{
    QByteArray method;
    // Absolute, with every option in it percent-encoded as one segment.
    QString path;
    // Already encoded; empty for none.
    QString query;
    std::optional<QByteArray> body;
    // Sent to the AI interface instead of the account interface.
    bool onAiInterface = false;
    // Answers of sync operations may be larger.
    bool sync = false;

    // Throws std::invalid_argument for an unknown operation, an option key the operation does not
    // take, or a path option that is not a text of 1 to 512 characters without U+0000, or that is
    // "." or "..", which would leave its segment when the address is resolved.
    static CloudOperation of(const QString &operation, const QJsonObject &options);
};

} // namespace app::account
