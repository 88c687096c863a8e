#include "start_up_outcome.h"

#include "core/halvo_controller.h"

#include <QLabel>
#include <QWidget>

std::optional<QString> startUpOutcome(const QWidget *window)
{
    if (const auto *failure = window->findChild<QLabel *>(QStringLiteral("start-failure-text")))
        return failure->text();
    const auto *controller = window->findChild<app::HalvoController *>();
    if (!controller || controller->initializing)
        return std::nullopt;
    return controller->lastError.value_or(QString());
}
