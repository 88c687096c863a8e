#pragma once

#include "ui/controller_panel.h"

#include <QList>
#include <QString>

namespace app {
class HalvoController;
}

namespace shell {

// The reader's on/off options ("Reader settings"), one checked row per preference.
class ReaderOptionsPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    struct Option
    {
        QString key;
        QString title;
        QString description;
    };

    ReaderOptionsPanel(app::HalvoController &controller, const TessikTheme &theme,
                       QWidget *parent = nullptr);

    // The options offered for the controller's book and build, in order.
    static QList<Option> shownOptions(const app::HalvoController &controller);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *optionRow(const Option &option, bool value);
};

} // namespace shell
