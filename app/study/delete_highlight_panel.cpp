#include "study/delete_highlight_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {

DeleteHighlightPanel::DeleteHighlightPanel(app::HalvoController &controller,
                                           const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QCoro::Task<> DeleteHighlightPanel::deleteHighlight(app::HalvoController &controller)
{
    std::optional<QJsonObject> target = controller.editingAnnotation;
    if (!target && controller.selection) {
        const QJsonValue annotation = controller.selection->value(QLatin1String("annotation"));
        if (annotation.isObject())
            target = annotation.toObject();
    }
    if (!target)
        co_return;
    QCoro::Task<bool> deleting =
        controller.command(QStringLiteral("annotation.delete"),
                           QJsonObject{{"annotationId", target->value(QLatin1String("id"))}});
    const bool deleted = co_await deleting;
    if (!deleted)
        co_return;
    QCoro::Task<> refreshing = controller.refreshAnnotations();
    co_await refreshing;
    QCoro::Task<bool> leaving = controller.back();
    co_await leaving;
    if (controller.current().topOverlay() == QLatin1String("annotate")) {
        QCoro::Task<bool> closingEditor = controller.back(true);
        co_await closingEditor;
    }
}

// One delete at a time: a second tap while the first runs would delete nothing and report it.
QCoro::Task<> DeleteHighlightPanel::deleteOnce()
{
    if (deleting_)
        co_return;
    deleting_ = true;
    QPointer<DeleteHighlightPanel> alive(this);
    QCoro::Task<> running = deleteHighlight(controller_);
    std::exception_ptr failure;
    try {
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive)
        deleting_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

void DeleteHighlightPanel::build(QVBoxLayout *column)
{
    auto *question = new QLabel(QStringLiteral("Delete this highlight and its note?"));
    question->setWordWrap(true);
    applyTextStyle(question, TextRole::BodyMedium, theme_);
    column->addWidget(question);
    if (controller_.lastError) {
        auto *error = new QLabel(*controller_.lastError);
        error->setObjectName(QStringLiteral("delete-highlight-error"));
        error->setWordWrap(true);
        error->setTextFormat(Qt::PlainText);
        applyTextStyle(error, TextRole::BodyMedium, theme_);
        column->addSpacing(8);
        column->addWidget(error);
    }
    column->addSpacing(20);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *cancel = panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("delete-highlight-cancel"));
    connect(cancel, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    buttons->addWidget(cancel);
    QPushButton *confirm = panelButton(QStringLiteral("Delete"), QStringLiteral("filled"));
    confirm->setObjectName(QStringLiteral("delete-highlight-confirm"));
    connect(confirm, &QPushButton::clicked, this,
            [this] { startAction(controller_, deleteOnce()); });
    buttons->addWidget(confirm);
    column->addLayout(buttons);
}

} // namespace shell
