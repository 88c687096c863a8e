#include "core/controller_action.h"

#include "core/halvo_controller.h"
#include "detach.h"

#include <QPointer>

namespace shell {

void startAction(app::HalvoController &controller, QCoro::Task<> task)
{
    QPointer<app::HalvoController> alive(&controller);
    channels::detach(std::move(task), [alive](const QString &text) {
        if (alive)
            alive->_failed(text);
    });
}

void startAction(app::HalvoController &controller, QCoro::Task<bool> task)
{
    startAction(controller, [](QCoro::Task<bool> inner) -> QCoro::Task<> {
        co_await std::move(inner);
    }(std::move(task)));
}

} // namespace shell
