#pragma once

#include <functional>

namespace testsupport {

// Runs the event loop until `done` holds or `timeoutMs` passes; answers whether it held.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Runs every event that is already queued (and those they queue), without waiting for timers.
void drainEvents();

} // namespace testsupport
