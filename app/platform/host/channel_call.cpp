#include "platform/host/channel_call.h"

#include "core/completer.h"

namespace app {

ChannelFailure::ChannelFailure(channels::ChannelError error)
    : std::runtime_error(error.message.toStdString())
    , error_(std::move(error))
{}

QCoro::Task<channels::ChannelReply> invokeChannel(channels::Messenger &messenger, QString channel,
                                                  channels::MethodCall call)
{
    Completer<channels::ChannelReply> reply;
    messenger.invoke(channel, std::move(call),
                     [reply](const channels::ChannelReply &answer) { reply.complete(answer); });
    co_return co_await reply;
}

QCoro::Task<QString> invokeChannelForText(channels::Messenger &messenger, QString channel,
                                          channels::MethodCall call)
{
    auto pending = invokeChannel(messenger, std::move(channel), std::move(call));
    const channels::ChannelReply reply = co_await pending;
    if (const auto *text = std::get_if<QString>(&reply))
        co_return *text;
    if (const auto *error = std::get_if<channels::ChannelError>(&reply))
        throw ChannelFailure(*error);
    if (std::holds_alternative<channels::NotImplemented>(reply))
        throw std::runtime_error("The native channel has no handler");
    co_return QString();
}

} // namespace app
