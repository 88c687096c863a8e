#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <variant>

namespace channels {

// The argument of a channel call: nothing, a JSON text, or (for the display channel) a map.
using ChannelArgument = std::variant<std::monostate, QString, QVariantMap>;

struct MethodCall
{
    QString method;
    ChannelArgument argument;

    bool hasText() const { return std::holds_alternative<QString>(argument); }
    QString text() const;
};

struct ChannelError
{
    QString code;
    QString message;
    QJsonValue details;

    bool operator==(const ChannelError &) const = default;
};

struct NotImplemented
{
    bool operator==(const NotImplemented &) const = default;
};

// A reply: nothing (success without a value), a text, an error, or "not implemented" when the
// channel has no handler.
using ChannelReply = std::variant<std::monostate, QString, ChannelError, NotImplemented>;

inline bool isSuccess(const ChannelReply &reply)
{
    return std::holds_alternative<std::monostate>(reply) || std::holds_alternative<QString>(reply);
}

} // namespace channels
