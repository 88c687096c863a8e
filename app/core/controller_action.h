#pragma once

#include <QCoro/QCoroTask>

namespace app {
class HalvoController;
}

namespace shell {

// Starts a controller operation from a view without waiting for it; a failure that escapes the
// operation is recorded as the controller's last error instead of being lost.
void startAction(app::HalvoController &controller, QCoro::Task<> task);
void startAction(app::HalvoController &controller, QCoro::Task<bool> task);

} // namespace shell
