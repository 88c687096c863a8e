#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>

namespace app {
class HalvoController;
}

namespace shell {

// Asks before a highlight and its note are deleted; a failed delete stays open with its error.
class DeleteHighlightPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    DeleteHighlightPanel(app::HalvoController &controller, const TessikTheme &theme,
                         QWidget *parent = nullptr);

    // Deletes the edited highlight (else the selection's), reloads the highlights and closes
    // the confirmation, and the highlight editor under it without asking about its draft.
    static QCoro::Task<> deleteHighlight(app::HalvoController &controller);

protected:
    void build(QVBoxLayout *column) override;

private:
    QCoro::Task<> deleteOnce();

    bool deleting_ = false;
};

} // namespace shell
