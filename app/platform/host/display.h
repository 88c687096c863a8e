#pragma once

#include <QColor>
#include <QCoro/QCoroTask>

namespace app {

// What the reader screen hands to the display adapter after each frame.
struct ReaderDisplayState
{
    bool active = false;
    bool androidNative = false;
    QColor background;
    bool dark = false;
    bool immersive = false;

    bool operator==(const ReaderDisplayState &) const = default;
};

// Pushes the reader page's colour and display flags to the host's display channel.
class ReaderDisplay
{
public:
    virtual ~ReaderDisplay() = default;

    // Queues `state` unless it equals the last one and `force` is false; the task ends when
    // every step queued so far has run.
    virtual QCoro::Task<> update(ReaderDisplayState state, bool force) = 0;
};

} // namespace app
