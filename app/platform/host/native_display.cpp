#include "platform/host/native_display.h"

#include "platform/host/channel_call.h"

#include <QVariantMap>

namespace app {

NativeReaderDisplay::NativeReaderDisplay(channels::Messenger *messenger)
    : shared_(std::make_shared<Shared>(Shared{messenger, 0}))
{}

QCoro::Task<> NativeReaderDisplay::update(ReaderDisplayState state, bool force)
{
    if (!force && last_ == state)
        return chain_.run([]() -> QCoro::Task<> { co_return; });
    last_ = state;
    const quint64 generation = ++shared_->generation;
    return chain_.run(
        [shared = shared_, generation, state] { return send(shared, generation, state); });
}

QCoro::Task<> NativeReaderDisplay::send(std::shared_ptr<Shared> shared, quint64 generation,
                                        ReaderDisplayState state)
{
    if (shared->generation != generation || !state.androidNative || !shared->messenger)
        co_return;
    const QVariantMap argument{{QStringLiteral("background"), qint64(state.background.rgba())},
                               {QStringLiteral("dark"), state.dark},
                               {QStringLiteral("immersive"), state.immersive}};
    // The host may refuse the call or have no handler at all (the usual case on this platform);
    // neither changes what the reader shows, so the answer is not read.
    QCoro::Task<channels::ChannelReply> call =
        invokeChannel(*shared->messenger, kChannel, {QStringLiteral("update"), argument});
    co_await call;
}

std::unique_ptr<ReaderDisplay> createReaderDisplay(channels::Messenger *messenger)
{
    return std::make_unique<NativeReaderDisplay>(messenger);
}

} // namespace app
