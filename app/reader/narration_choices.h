#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace reader {

// One choice of a narration setting: its id and the label shown for it.
struct NarrationChoice
{
    QString id;
    QString label;
};

// The narration providers offered, in order: system speech always, the offline engine when the
// runtime can load one, Gemini only with an account.
QList<NarrationChoice> providerChoices(const QJsonObject &audioSettings, bool hasAccount);

// The choices of a list such as "geminiModels": entries that are maps with a text id.
QList<NarrationChoice> listChoices(const QJsonArray &list);

// The setting key ("provider", "geminiModel", …) a choice panel of `kind` sets, and its choices.
QString settingKey(const QString &kind);
QList<NarrationChoice> kindChoices(const QString &kind, const QJsonObject &audioSettings,
                                   bool hasAccount);

// The label of the choice whose id is `id`, else `fallback`.
QString choiceLabel(const QList<NarrationChoice> &choices, const QString &id,
                    const QString &fallback);

} // namespace reader
