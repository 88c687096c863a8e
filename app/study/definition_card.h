#pragma once

#include "tessik_theme.h"

#include <QFrame>
#include <QJsonObject>
#include <QStringList>

namespace study {

// A passage's or a term's definition as the runtime sends it; every key may be absent and keys
// this side does not know are kept.
using Definition = QJsonObject;

// Whether a translation into that language code is written right to left: exactly "fa", "ar",
// "he" or "ur" (not in capitals, not with a region).
bool isRightToLeftLanguage(const QString &code);
// The label of a definition's translation: "<language name> translation".
QString translationLabel(const Definition &definition);
// The examples that count: those that are not blank, in order.
QStringList presentExamples(const Definition &definition);
// The etymology when it is not blank, else empty.
QString presentEtymology(const Definition &definition);

// A definition drawn as a card: heading with the part of speech, an optional action control,
// then the translation, the English definition, the examples and the etymology. Every text is
// shown as plain text.
class GeneratedDefinitionCard : public QFrame
{
    Q_OBJECT

public:
    // Takes ownership of `action` (may be none).
    GeneratedDefinitionCard(const Definition &definition, QWidget *action, bool compact,
                            const shell::TessikTheme &theme, QWidget *parent = nullptr);
};

} // namespace study
