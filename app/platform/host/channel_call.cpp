#include "platform/host/channel_call.h"

#include "core/completer.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>

namespace app {
namespace {

// The waiter's side of one call, shared by every copy of its reply callback. A messenger that
// goes away with the call still queued, or with its answer on the way, drops the callback
// unanswered; the waiter then gets an error instead of waiting for ever. Whichever thread lets
// go of the last copy, the error reaches the waiter on the main thread in a later turn, as a
// real answer would.
class PendingReply
{
public:
    const Completer<channels::ChannelReply> &completer() const { return completer_; }

    void answer(const channels::ChannelReply &reply)
    {
        answered_ = true;
        completer_.complete(reply);
    }

    ~PendingReply()
    {
        // Without the application nothing would deliver the error: the process is ending.
        QCoreApplication *application = QCoreApplication::instance();
        if (answered_ || !application)
            return;
        QMetaObject::invokeMethod(
            application,
            [completer = completer_] {
                completer.complete(channels::ChannelError{
                    QStringLiteral("channel-closed"),
                    QStringLiteral("The native channel closed before it answered."), QJsonValue()});
            },
            Qt::QueuedConnection);
    }

private:
    Completer<channels::ChannelReply> completer_;
    std::atomic<bool> answered_{false};
};

// Not a coroutine: the pending reply must belong to the callback alone, so that dropping the
// callback is what answers the waiter.
Completer<channels::ChannelReply> sendCall(channels::Messenger &messenger, const QString &channel,
                                           channels::MethodCall call)
{
    auto pending = std::make_shared<PendingReply>();
    Completer<channels::ChannelReply> reply = pending->completer();
    messenger.invoke(channel, std::move(call),
                     [pending](const channels::ChannelReply &answer) { pending->answer(answer); });
    return reply;
}

} // namespace

ChannelFailure::ChannelFailure(channels::ChannelError error)
    : std::runtime_error(error.message.toStdString())
    , error_(std::move(error))
{}

QCoro::Task<channels::ChannelReply> invokeChannel(channels::Messenger &messenger, QString channel,
                                                  channels::MethodCall call)
{
    const Completer<channels::ChannelReply> reply = sendCall(messenger, channel, std::move(call));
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
