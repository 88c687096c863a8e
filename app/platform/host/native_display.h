#pragma once

#include "core/serial_chain.h"
#include "platform/host/display.h"

#include <QPointer>
#include <QString>

#include <messenger.h>

#include <memory>
#include <optional>

namespace app {

// On this platform: the code library's sender of display states to the executable.
// Sends display states on "tessik_reader/display", one at a time and only the newest: a queued
// state that a later one superseded before its turn is not sent.
class NativeReaderDisplay : public ReaderDisplay
{
public:
    static inline const QString kChannel = QStringLiteral("tessik_reader/display");

    explicit NativeReaderDisplay(channels::Messenger *messenger);

    QCoro::Task<> update(ReaderDisplayState state, bool force) override;

private:
    // Shared with queued steps, which may outlive the adapter.
    struct Shared
    {
        QPointer<channels::Messenger> messenger;
        quint64 generation = 0;
    };

    static QCoro::Task<> send(std::shared_ptr<Shared> shared, quint64 generation,
                              ReaderDisplayState state);

    std::shared_ptr<Shared> shared_;
    std::optional<ReaderDisplayState> last_;
    SerialChain chain_;
};

std::unique_ptr<ReaderDisplay> createReaderDisplay(channels::Messenger *messenger);

} // namespace app
