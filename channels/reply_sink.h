#pragma once

#include "method_call.h"

#include <functional>
#include <memory>

namespace channels {

// The one-shot answer of a handler. Copies share one state: the first answer wins, later ones
// are ignored, and it may be given from any thread. The reply reaches the caller on the main
// thread in a later turn of the event loop. When every copy is dropped without an answer, the
// caller gets an error, so that no call goes unanswered.
class ReplySink
{
public:
    using Deliver = std::function<void(ChannelReply)>;

    explicit ReplySink(Deliver deliver);

    void operator()(ChannelReply reply) const;
    void success() const { (*this)(std::monostate{}); }
    void success(const QString &text) const { (*this)(text); }
    void error(const QString &code, const QString &message,
               const QJsonValue &details = QJsonValue()) const
    {
        (*this)(ChannelError{code, message, details});
    }
    void notImplemented() const { (*this)(NotImplemented{}); }

    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace channels
