#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>

namespace app {
class HalvoController;
}

namespace shell {

// The menu of a highlight card: edit its note, change its colour, or delete it.
class HighlightActionsPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    HighlightActionsPanel(app::HalvoController &controller, const TessikTheme &theme,
                          QWidget *parent = nullptr);

    // Closes the menu, then acts on the highlight it was opened for: "edit" and "color" open
    // the highlight editor, "delete" asks for confirmation. Nothing happens after the close when
    // there was no highlight, no book is open any more or the reader session changed.
    static QCoro::Task<> act(app::HalvoController &controller, QString action);

protected:
    void build(QVBoxLayout *column) override;
};

} // namespace shell
