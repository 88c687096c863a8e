#include "reply_sink.h"

#include <atomic>

namespace channels {

struct ReplySink::State
{
    explicit State(Deliver d)
        : deliver(std::move(d))
    {}
    ~State()
    {
        if (!answered.exchange(true))
            deliver(ChannelError{QStringLiteral("no-reply"),
                                 QStringLiteral("The channel handler did not reply."),
                                 QJsonValue()});
    }

    Deliver deliver;
    std::atomic<bool> answered{false};
};

ReplySink::ReplySink(Deliver deliver)
    : state_(std::make_shared<State>(std::move(deliver)))
{}

void ReplySink::operator()(ChannelReply reply) const
{
    if (state_->answered.exchange(true))
        return;
    // Only the first answer gets here, so nothing else touches `deliver`. Letting go of it at
    // once means a held sink no longer keeps the caller's callback alive after answering.
    const Deliver deliver = std::move(state_->deliver);
    deliver(std::move(reply));
}

bool ReplySink::answered() const
{
    return state_->answered.load();
}

} // namespace channels
