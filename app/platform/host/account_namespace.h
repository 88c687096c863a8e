#pragma once

#include <QString>

#include <optional>

namespace app {

// Checks a workspace's account namespace: none, or exactly 64 characters of 0-9 and a-f.
// Throws std::runtime_error("Invalid account workspace.") otherwise.
void validateAccountNamespace(const std::optional<QString> &accountNamespace);

} // namespace app
