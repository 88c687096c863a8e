#include "messenger.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace channels {
namespace {

// Runs `work` on the main thread in a later turn, unless the owner is gone by then. The
// application object is the receiver because it outlives every messenger and lives on the main
// thread, so posting to it is safe from any thread.
void postToMain(std::weak_ptr<int> owner, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = std::move(owner), work = std::move(work)] {
            if (owner.lock())
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

Messenger::Messenger(QObject *parent)
    : QObject(parent)
{}

Messenger::~Messenger() = default;

void Messenger::setHandler(const QString &channel, Handler handler)
{
    if (!handler) {
        removeHandler(channel);
        return;
    }
    handlers_.insert(channel, std::make_shared<Handler>(std::move(handler)));
}

void Messenger::removeHandler(const QString &channel)
{
    handlers_.remove(channel);
}

bool Messenger::hasHandler(const QString &channel) const
{
    return handlers_.contains(channel);
}

void Messenger::invoke(const QString &channel, MethodCall call, ReplyCallback reply)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    postToMain(alive_, [this, channel, call = std::move(call), reply = std::move(reply)] {
        dispatch(channel, call, reply);
    });
}

void Messenger::dispatch(const QString &channel, const MethodCall &call, ReplyCallback reply)
{
    std::weak_ptr<int> owner = alive_;
    ReplySink sink([owner, reply](ChannelReply answer) {
        if (!reply)
            return;
        postToMain(owner, [reply, answer = std::move(answer)] { reply(answer); });
    });

    const auto found = handlers_.constFind(channel);
    if (found == handlers_.constEnd()) {
        sink.notImplemented();
        return;
    }
    // Keep the handler alive while it runs, even if it removes itself.
    const std::shared_ptr<Handler> handler = found.value();
    try {
        (*handler)(call, sink);
    } catch (const std::exception &e) {
        sink.error(QStringLiteral("channel-error"), QString::fromUtf8(e.what()));
    } catch (...) {
        sink.error(QStringLiteral("channel-error"), QStringLiteral("The channel handler failed."));
    }
}

} // namespace channels
