#include "reader/audio_settings_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/narration_choices.h"
#include "ui/fitting_scroll_area.h"
#include "ui/panel_motion.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/spinning_icon.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_switch_row.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace reader {

namespace {

bool isTrue(const QJsonValue &value)
{
    return value == QJsonValue(true);
}

// A button text shows an ampersand as itself, not as a shortcut mark.
QString buttonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

AudioSettingsPanel::AudioSettingsPanel(app::HalvoController &controller,
                                       const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

void AudioSettingsPanel::build(QVBoxLayout *column)
{
    const QJsonObject settings = controller_.audioSettings();
    const QJsonObject audio = controller_.audio();
    const QJsonObject tts = settings.value(QLatin1String("tts")).toObject();
    const bool embeddedAvailable = isTrue(audio.value(QLatin1String("embeddedAvailable")));
    const bool embedded = isTrue(audio.value(QLatin1String("embedded")));
    const bool switching = audio.value(QLatin1String("sourceReady")) == QJsonValue(false);
    const bool ready = isTrue(settings.value(QLatin1String("ready")));
    const bool embeddedLock = embeddedAvailable && (embedded || switching);
    const bool editable = ready && !embeddedLock;

    auto *scroll = new shell::FittingScrollArea;
    scroll->setObjectName(QStringLiteral("audio-settings"));
    auto *rows = new QWidget;
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);

    if (embeddedAvailable) {
        shell::TessikSwitchRow::OnChanged change;
        if (!switching)
            change = [this](bool next) {
                send(QStringLiteral("audio.source"), {{QStringLiteral("embedded"), next}});
            };
        auto *row = new shell::TessikSwitchRow(
            QStringLiteral("Use embedded audio"),
            QStringLiteral("Read along with the narration included in this book."), embedded,
            change, theme_);
        row->setObjectName(QStringLiteral("audio-embedded"));
        row->toggle()->setObjectName(QStringLiteral("audio-embedded-switch"));
        list->addWidget(row);
    }
    if (const QJsonValue error = audio.value(QLatin1String("sourceError")); error.isString())
        list->addWidget(errorText(error.toString(), QStringLiteral("audio-source-error")));
    if (!ready) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("audio-settings-progress"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        list->addWidget(progress);
    }
    list->addWidget(heading(QStringLiteral("Narration provider")));
    list->addWidget(
        choiceButton(QStringLiteral("provider"), QStringLiteral("System TTS"), editable));

    const QString provider = tts.value(QLatin1String("provider")).toString();
    const bool canPreview =
        ready && !embeddedLock && isTrue(settings.value(QLatin1String("canPreview")));
    if (provider == QLatin1String("gemini")) {
        list->addWidget(heading(QStringLiteral("Gemini speech model")));
        list->addWidget(choiceButton(QStringLiteral("gemini-model"),
                                     QStringLiteral("Gemini speech model"), editable));
        list->addWidget(heading(QStringLiteral("Voice persona")));
        list->addWidget(choiceButton(QStringLiteral("gemini-voice"),
                                     QStringLiteral("Voice persona"), editable));
        shell::TessikSwitchRow::OnChanged whisper;
        if (editable)
            whisper = [this](bool next) {
                send(QStringLiteral("audio.settings.set"),
                     {{QStringLiteral("settings"),
                       QJsonObject{{QStringLiteral("geminiWhisper"), next}}}});
            };
        auto *row = new shell::TessikSwitchRow(
            QStringLiteral("Whisper"),
            QStringLiteral("Read in a whisper using the same voice persona."),
            isTrue(tts.value(QLatin1String("geminiWhisper"))), whisper, theme_);
        row->setObjectName(QStringLiteral("audio-whisper"));
        list->addWidget(row);
        list->addWidget(previewButton(canPreview));
        list->addWidget(note(QStringLiteral(
            "Uses your Gemini API key from AI settings. Reading text and voice previews are sent "
            "to Google; API usage charges may apply.")));
    } else if (provider == QLatin1String("kokoro") &&
               isTrue(settings.value(QLatin1String("offlineAvailable")))) {
        list->addWidget(heading(QStringLiteral("Voice persona")));
        list->addWidget(choiceButton(QStringLiteral("kokoro-voice"),
                                     QStringLiteral("Voice persona"), editable));
        list->addWidget(previewButton(canPreview));
        list->addWidget(note(
            QStringLiteral("Reads on your device using the bundled Kokoro engine and voices.")));
    } else {
        list->addWidget(note(QString::fromUtf8("Uses your device\u2019s default text-to-speech "
                                               "engine and voice. Change them in your system "
                                               "speech settings.")));
        list->addWidget(previewButton(canPreview));
    }
    if (const QJsonValue error = settings.value(QLatin1String("error")); error.isString())
        list->addWidget(errorText(error.toString(), QStringLiteral("audio-settings-error")));
    if (isTrue(audio.value(QLatin1String("available"))) &&
        isTrue(audio.value(QLatin1String("bringToView")))) {
        QPushButton *back =
            shell::panelButton(QStringLiteral("Bring text into view"), QStringLiteral("outlined"));
        back->setObjectName(QStringLiteral("audio-bring-to-view"));
        connect(back, &QPushButton::clicked, this,
                [this] { send(QStringLiteral("audio.bringToView")); });
        list->addWidget(back);
    }
    list->addStretch(1);
    scroll->setWidget(rows);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    column->addWidget(scroll);
}

QWidget *AudioSettingsPanel::heading(const QString &text)
{
    QLabel *label = shell::plainLabel(text);
    shell::applyTextStyle(label, shell::TextRole::TitleMedium, theme_);
    return label;
}

QWidget *AudioSettingsPanel::note(const QString &text)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    label->setContentsMargins(0, 8, 0, 0);
    shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodySmall);
    style.color = theme_.scheme.onSurfaceVariant;
    shell::applyTextStyle(label, style, theme_);
    return label;
}

QWidget *AudioSettingsPanel::errorText(const QString &text, const QString &key)
{
    QLabel *label = shell::plainLabel(text);
    label->setObjectName(key);
    label->setWordWrap(true);
    shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    style.color = theme_.scheme.error;
    shell::applyTextStyle(label, style, theme_);
    return label;
}

QPushButton *AudioSettingsPanel::choiceButton(const QString &kind, const QString &fallback,
                                              bool editable)
{
    const QJsonObject settings = controller_.audioSettings();
    const QString current =
        settings.value(QLatin1String("tts")).toObject().value(settingKey(kind)).toString();
    const QString label =
        choiceLabel(kindChoices(kind, settings, controller_.hasAccount), current, fallback);
    QPushButton *button = shell::panelButton(buttonText(label), QStringLiteral("outlined"));
    button->setObjectName(QStringLiteral("audio-choice-") + kind);
    button->setAccessibleName(label);
    button->setIcon(shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 16,
                                              theme_.scheme.onSurface, devicePixelRatioF()));
    button->setLayoutDirection(Qt::RightToLeft); // the chevron at the end
    button->setEnabled(editable);
    app::HalvoController &controller = controller_;
    connect(button, &QPushButton::clicked, this, [&controller, kind] {
        shell::startAction(controller, controller.overlay(QStringLiteral("audio-") + kind));
    });
    return button;
}

QPushButton *AudioSettingsPanel::previewButton(bool enabled)
{
    const QString preview = controller_.audioSettings().value(QLatin1String("preview")).toString();
    const bool loading = preview == QLatin1String("loading");
    const bool playing = preview == QLatin1String("playing");
    QPushButton *button = shell::panelButton(loading   ? QStringLiteral("Cancel preview")
                                             : playing ? QStringLiteral("Stop preview")
                                                       : QStringLiteral("Preview voice"),
                                             QStringLiteral("outlined"));
    button->setObjectName(QStringLiteral("audio-preview"));
    if (loading)
        new shell::SpinningIcon(button, theme_.scheme.onSurface, 16, shell::animationsDisabled());
    else
        button->setIcon(
            shell::TessikIcon::pixmap(playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
                                      16, theme_.scheme.onSurface, devicePixelRatioF()));
    button->setEnabled(enabled);
    connect(button, &QPushButton::clicked, this, [this] { send(QStringLiteral("audio.preview")); });
    return button;
}

void AudioSettingsPanel::send(const QString &type, const QJsonObject &args)
{
    shell::startAction(controller_, controller_.command(type, args));
}

} // namespace reader
