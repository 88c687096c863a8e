#pragma once

#include "ui/controller_panel.h"

namespace app {
class HalvoController;
}

namespace shell {

// Asks before an editor's unsaved changes are dropped: "discard-highlight" for the highlight
// editor, "discard-book-information" for the book information editor.
class DiscardChangesPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    DiscardChangesPanel(app::HalvoController &controller, QString name, const TessikTheme &theme,
                        QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QString name_;
};

} // namespace shell
