#pragma once

#include "method_call.h"
#include "reply_sink.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace channels {

// Named method channels between the executable and the code library. Both sides hold the same
// messenger; a call names a channel and a method and carries one argument. Handlers run on the
// main thread in a later turn of the event loop; every call is answered exactly once, on the
// main thread, in a later turn than the one in which the answer was given. Calls and answers
// still on their way when the messenger is destroyed are dropped with their reply callbacks,
// which then never run: a caller that waits learns of it by the callback's destruction.
class Messenger : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const MethodCall &, ReplySink)>;
    using ReplyCallback = std::function<void(const ChannelReply &)>;

    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    void setHandler(const QString &channel, Handler handler);
    void removeHandler(const QString &channel);
    bool hasHandler(const QString &channel) const;

    // Must be called on the main thread. `reply` may be empty when no answer is awaited.
    void invoke(const QString &channel, MethodCall call, ReplyCallback reply = {});

private:
    void dispatch(const QString &channel, const MethodCall &call, ReplyCallback reply);

    QHash<QString, std::shared_ptr<Handler>> handlers_;
    // Queued work checks this token on the main thread, so nothing runs after destruction.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace channels
