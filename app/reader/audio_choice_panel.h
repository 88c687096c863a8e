#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>

namespace app {
class HalvoController;
}

namespace reader {

// The choices of one narration setting ("provider", "gemini-model", "gemini-voice" or
// "kokoro-voice") as radio rows. A choice is sent as "audio.settings.set"; once the runtime
// takes it the panel closes, back to the settings, unless the user has moved on.
class AudioChoicePanel : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    AudioChoicePanel(app::HalvoController &controller, QString kind,
                     const shell::TessikTheme &theme, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    static QCoro::Task<> choose(app::HalvoController &controller, QString kind, QString key,
                                QString id);

    QString kind_;
};

} // namespace reader
