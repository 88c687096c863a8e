#pragma once

#include <QCoro/QCoroTask>

#include <messenger.h>

#include <stdexcept>

namespace app {

// A channel call answered with an error value; keeps its code, message and details.
class ChannelFailure : public std::runtime_error
{
public:
    explicit ChannelFailure(channels::ChannelError error);
    const channels::ChannelError &error() const { return error_; }

private:
    channels::ChannelError error_;
};

// Invokes `call` on `channel` and waits for its one answer.
QCoro::Task<channels::ChannelReply> invokeChannel(channels::Messenger &messenger, QString channel,
                                                  channels::MethodCall call);

// Invokes `call` and gives the answer's text; an error answer throws ChannelFailure, a missing
// handler std::runtime_error. A success without a value gives an empty text.
QCoro::Task<QString> invokeChannelForText(channels::Messenger &messenger, QString channel,
                                          channels::MethodCall call);

} // namespace app
