#pragma once

#include "core/serial_chain.h"
#include "platform/host/screen_awake.h"

#include <QPointer>
#include <QString>

#include <messenger.h>

#include <memory>
#include <optional>

namespace app {

// On this platform: the code library's sender of keep-awake values to the executable (D-Bus).
// Sends every queued keep-awake value to the executable's "ReaderScreenAwake" plugin on
// "tessik_reader/apple", in order, with the workspace's account scope.
class NativeReaderScreenAwake : public ReaderScreenAwake
{
public:
    NativeReaderScreenAwake(channels::Messenger *messenger,
                            std::optional<QString> accountNamespace);

    QCoro::Task<> update(bool enabled, bool force = false) override;
    void dispose() override;

private:
    static QCoro::Task<> send(QPointer<channels::Messenger> messenger, QString request);

    QPointer<channels::Messenger> messenger_;
    std::optional<QString> accountNamespace_;
    std::optional<bool> last_;
    bool disposed_ = false;
    SerialChain chain_;
};

// `accountNamespace` is the workspace's (none for the local workspace); it is checked by the
// executable, which refuses a request of another scope.
std::unique_ptr<ReaderScreenAwake> createReaderScreenAwake(channels::Messenger *messenger,
                                                           std::optional<QString> accountNamespace);

} // namespace app
