#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>

namespace app {
class HalvoController;
}

namespace shell {

// The menu under the reader header's tools button: reader settings, and the book's vocabulary
// pack in a personal build.
class ReaderToolsMenu : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ReaderToolsMenu(app::HalvoController &controller, const TessikTheme &theme,
                    QWidget *parent = nullptr);

    // Closes the menu, then opens the reader options.
    static QCoro::Task<> openReaderSettings(app::HalvoController &controller);
    // Closes the menu, then opens the vocabulary pack of the book.
    static QCoro::Task<> openVocabularyPack(app::HalvoController &controller);

protected:
    void build(QVBoxLayout *column) override;
};

} // namespace shell
