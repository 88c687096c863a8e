#include "shell/discard_changes_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {

DiscardChangesPanel::DiscardChangesPanel(app::HalvoController &controller, QString name,
                                         const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
    , name_(std::move(name))
{
    redraw();
}

void DiscardChangesPanel::build(QVBoxLayout *column)
{
    const bool highlight = name_ == QLatin1String("discard-highlight");
    auto *message = new QLabel(
        highlight ? QStringLiteral("Your unsaved note, color, and definition edits will be "
                                   "discarded.")
                  : QStringLiteral("Your unsaved cover, book details and reading dates will be "
                                   "discarded."));
    message->setObjectName(QStringLiteral("discard-message"));
    message->setWordWrap(true);
    applyTextStyle(message, TextRole::BodyMedium, theme_);
    column->addWidget(message);
    column->addSpacing(20);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *keep = panelButton(QStringLiteral("Keep editing"), QStringLiteral("outlined"));
    keep->setObjectName(QStringLiteral("discard-keep"));
    connect(keep, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    buttons->addWidget(keep);
    QPushButton *discard = panelButton(QStringLiteral("Discard changes"), QStringLiteral("filled"));
    discard->setObjectName(QStringLiteral("discard-confirm"));
    connect(discard, &QPushButton::clicked, this, [&controller = controller_, highlight] {
        startAction(controller, highlight ? controller.discardAnnotationDraft()
                                          : controller.discardBookInformationDraft());
    });
    buttons->addWidget(discard);
    column->addLayout(buttons);
}

} // namespace shell
