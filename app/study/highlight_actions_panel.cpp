#include "study/highlight_actions_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "ui/panel_rows.h"

#include <QFrame>
#include <QVBoxLayout>

namespace shell {

HighlightActionsPanel::HighlightActionsPanel(app::HalvoController &controller,
                                             const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QCoro::Task<> HighlightActionsPanel::act(app::HalvoController &controller, QString action)
{
    const std::optional<QJsonObject> highlight = controller.editingAnnotation;
    const std::optional<QString> session = controller.bridge->sessionId();
    QCoro::Task<bool> leaving = controller.back();
    co_await leaving;
    if (controller.detached || !highlight || !controller.book() ||
        controller.bridge->sessionId() != session)
        co_return;
    if (action == QLatin1String("delete")) {
        controller.editingAnnotation = highlight;
        QCoro::Task<> confirming = controller.overlay(QStringLiteral("delete-highlight"));
        co_await confirming;
    } else {
        QCoro::Task<> editing = controller.editAnnotation(*highlight);
        co_await editing;
    }
}

void HighlightActionsPanel::build(QVBoxLayout *column)
{
    struct Item
    {
        const char *icon;
        const char *text;
        const char *action;
    };
    const Item items[] = {{"Pencil", "Edit note", "edit"},
                          {"Palette", "Change color", "color"},
                          {"Trash2", "Delete highlight", "delete"}};
    for (const Item &item : items) {
        const QString action = QString::fromLatin1(item.action);
        const bool destructive = action == QLatin1String("delete");
        if (destructive)
            column->addWidget(panelDivider());
        TapRow *row = iconTextRow(
            QString::fromLatin1(item.icon), 20, QString::fromLatin1(item.text),
            destructive ? theme_.scheme.error : QColor(),
            [&controller = controller_, action] {
                startAction(controller, act(controller, action));
            },
            theme_);
        row->setObjectName(QStringLiteral("highlight-action-") + action);
        row->layout()->setContentsMargins(0, 0, 0, 0);
        row->setMinimumHeight(44);
        column->addWidget(row);
    }
}

} // namespace shell
