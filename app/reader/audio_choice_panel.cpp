#include "reader/audio_choice_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/narration_choices.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace reader {

AudioChoicePanel::AudioChoicePanel(app::HalvoController &controller, QString kind,
                                   const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
    , kind_(std::move(kind))
{
    redraw();
}

void AudioChoicePanel::build(QVBoxLayout *column)
{
    const QJsonObject settings = controller_.audioSettings();
    const QString key = settingKey(kind_);
    const QString current = settings.value(QLatin1String("tts")).toObject().value(key).toString();
    auto *group = new QButtonGroup(this);
    for (const NarrationChoice &choice : kindChoices(kind_, settings, controller_.hasAccount)) {
        auto *row = new QRadioButton;
        // A label from the runtime is shown as it is: no shortcut marks.
        row->setText(QString(choice.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        row->setAccessibleName(choice.label);
        row->setObjectName(QStringLiteral("audio-choice-row-") + choice.id);
        row->setChecked(choice.id == current);
        group->addButton(row);
        app::HalvoController &controller = controller_;
        connect(row, &QRadioButton::clicked, this,
                [&controller, kind = kind_, key, id = choice.id] {
                    shell::startAction(controller, choose(controller, kind, key, id));
                });
        column->addWidget(row);
    }
}

QCoro::Task<> AudioChoicePanel::choose(app::HalvoController &controller, QString kind, QString key,
                                       QString id)
{
    // QStringLiteral cannot be used inside a coroutine with this compiler.
    QJsonObject change;
    change.insert(key, id);
    QJsonObject args;
    args.insert(QString::fromLatin1("settings"), change);
    const bool saved = co_await controller.command(QString::fromLatin1("audio.settings.set"), args);
    const QStringList overlays = controller.current().overlays;
    if (saved && !controller.detached && !overlays.isEmpty() &&
        overlays.last() == QString::fromLatin1("audio-") + kind)
        co_await controller.back();
}

} // namespace reader
