#pragma once

#include <functional>

namespace testsupport {

// Runs the event loop until `done` holds or `timeoutMs` passes; answers whether it held. The
// bound only decides how long a failing test takes: CI shares a small machine between many
// tests, so it is far longer than anything should take.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000);

// Runs every event that is already queued (and those they queue), without waiting for timers.
void drainEvents();

} // namespace testsupport
