#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace app {
class HalvoController;
}

namespace shell {

// The narration's sleep timer: one row per choice, the current one checked. A choice is sent as
// "audio.sleepTimer"; once the runtime takes it the panel closes, unless the user has moved on.
class SleepTimerPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    struct Option
    {
        QJsonValue value; // "off", "section" or a whole number of minutes
        QString label;
    };
    static const QList<Option> &options();

    SleepTimerPanel(app::HalvoController &controller, const TessikTheme &theme,
                    QWidget *parent = nullptr);

    // The option the controller's narration state has chosen; "off" when it says none.
    QJsonValue current() const;

protected:
    void build(QVBoxLayout *column) override;

private:
    static QCoro::Task<> choose(app::HalvoController &controller, QJsonValue option);
};

} // namespace shell
