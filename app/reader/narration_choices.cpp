#include "reader/narration_choices.h"

#include <QJsonValue>

namespace reader {

QList<NarrationChoice> providerChoices(const QJsonObject &audioSettings, bool hasAccount)
{
    QList<NarrationChoice> choices{{QStringLiteral("system"), QStringLiteral("System TTS")}};
    if (audioSettings.value(QLatin1String("offlineAvailable")) == QJsonValue(true))
        choices.append({QStringLiteral("kokoro"), QStringLiteral("Kokoro (offline)")});
    if (hasAccount)
        choices.append({QStringLiteral("gemini"), QStringLiteral("Gemini (online)")});
    return choices;
}

QList<NarrationChoice> listChoices(const QJsonArray &list)
{
    QList<NarrationChoice> choices;
    for (const QJsonValue &entry : list) {
        const QJsonValue id = entry.toObject().value(QLatin1String("id"));
        if (!id.isString())
            continue;
        const QJsonValue label = entry.toObject().value(QLatin1String("label"));
        choices.append({id.toString(), label.isString() ? label.toString() : id.toString()});
    }
    return choices;
}

QString settingKey(const QString &kind)
{
    if (kind == QLatin1String("provider"))
        return QStringLiteral("provider");
    if (kind == QLatin1String("gemini-model"))
        return QStringLiteral("geminiModel");
    if (kind == QLatin1String("gemini-voice"))
        return QStringLiteral("geminiVoice");
    if (kind == QLatin1String("kokoro-voice"))
        return QStringLiteral("kokoroVoice");
    return kind;
}

QList<NarrationChoice> kindChoices(const QString &kind, const QJsonObject &audioSettings,
                                   bool hasAccount)
{
    if (kind == QLatin1String("provider"))
        return providerChoices(audioSettings, hasAccount);
    const char *list = kind == QLatin1String("gemini-model")   ? "geminiModels"
                       : kind == QLatin1String("gemini-voice") ? "geminiVoices"
                       : kind == QLatin1String("kokoro-voice") ? "offlineVoices"
                                                               : nullptr;
    return list ? listChoices(audioSettings.value(QLatin1String(list)).toArray())
                : QList<NarrationChoice>();
}

QString choiceLabel(const QList<NarrationChoice> &choices, const QString &id,
                    const QString &fallback)
{
    for (const NarrationChoice &choice : choices) {
        if (choice.id == id)
            return choice.label;
    }
    return fallback;
}

} // namespace reader
