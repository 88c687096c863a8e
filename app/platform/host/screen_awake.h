#pragma once

#include <QCoro/QCoroTask>

namespace app {

// Asks the executable to keep the display awake while a book is open and the application is
// active.
class ReaderScreenAwake
{
public:
    virtual ~ReaderScreenAwake() = default;

    // Queues `enabled` unless it equals the last value and `force` is false; the task ends when
    // every request queued so far has been answered. Does nothing once disposed.
    virtual QCoro::Task<> update(bool enabled, bool force = false) = 0;
    // Queues a last release of the display and ends the adapter.
    virtual void dispose() = 0;
};

} // namespace app
