#pragma once

#include "ui/controller_panel.h"

#include <QJsonObject>

class QPushButton;

namespace app {
class HalvoController;
}

namespace reader {

// The narration settings: embedded audio, the provider with its model and voice, whisper, a
// voice preview, the runtime's errors and a way back to the narrated text. Every change goes to
// the runtime as a command; the values shown are always the runtime's.
class AudioSettingsPanel : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    AudioSettingsPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                       QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *heading(const QString &text);
    QWidget *note(const QString &text);
    QWidget *errorText(const QString &text, const QString &key);
    QPushButton *choiceButton(const QString &kind, const QString &fallback, bool editable);
    QPushButton *previewButton(bool enabled);
    void send(const QString &type, const QJsonObject &args = {});
};

} // namespace reader
