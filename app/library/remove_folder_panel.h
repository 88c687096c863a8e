#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace app {
class HalvoController;
}

namespace shell {

// Confirms the removal of a linked book folder, with or without its books' reading data. A
// failed removal keeps the panel open with its error; the source files are never touched.
class RemoveFolderPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    static inline const QString kFailed =
        QStringLiteral("Folder removal failed. Existing data has been kept.");

    RemoveFolderPanel(app::HalvoController &controller, const TessikTheme &theme,
                      QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QCoro::Task<> confirm();

    bool deleteReadingData_ = false;
    bool busy_ = false;
    std::optional<QString> errorText_;
};

// Asks whether an imported file that is another edition of a book of the library replaces it.
class ImportReplacementPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ImportReplacementPanel(app::HalvoController &controller, const TessikTheme &theme,
                           QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
};

} // namespace shell
