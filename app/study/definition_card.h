#pragma once

#include "ui/tessik_theme.h"

#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QStringList>

#include <functional>

class QPushButton;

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
    // How the app style draws a definition: the short form (English definition first, then the
    // translation) or the full one, with or without the badge and the part of speech.
    struct AppStyle
    {
        bool collapsed = false;
        bool showBadge = true;
        bool showPartOfSpeech = true;
    };

    // The card form. Takes ownership of `action` (may be none).
    GeneratedDefinitionCard(const Definition &definition, QWidget *action, bool compact,
                            const shell::TessikTheme &theme, QWidget *parent = nullptr);
    // The app style: the sectioned definition box.
    GeneratedDefinitionCard(const Definition &definition, AppStyle style,
                            const shell::TessikTheme &theme, QWidget *parent = nullptr);
};

// The small "Definition" badge that marks an entry or a card as carrying a definition.
class DefinitionSourceBadge : public QLabel
{
    Q_OBJECT

public:
    explicit DefinitionSourceBadge(const shell::TessikTheme &theme, QWidget *parent = nullptr);
};

// The sectioned definition box of the app style, with the part of speech and the badge above it
// when asked for. Every text is selectable and shown as plain text.
class AppDefinitionContent : public QWidget
{
    Q_OBJECT

public:
    AppDefinitionContent(const Definition &definition, GeneratedDefinitionCard::AppStyle style,
                         const shell::TessikTheme &theme, QWidget *parent = nullptr);
};

// A definition in the app style that opens from its short form to the full one. The button is
// offered only when the full form has more to show: examples (blank ones count) or an etymology.
class AppDefinitionDisclosure : public QWidget
{
    Q_OBJECT

public:
    // `onToggled` hears every change of the open flag, so an owner that draws the disclosure
    // again can hand the flag back through `expanded`.
    AppDefinitionDisclosure(Definition definition, bool expanded,
                            std::function<void(bool)> onToggled, const shell::TessikTheme &theme,
                            QWidget *parent = nullptr);

    // Whether the full form differs from the short one enough to offer the button.
    static bool opens(const Definition &definition);

private:
    void toggle();
    void showContent();

    Definition definition_;
    bool expanded_;
    std::function<void(bool)> onToggled_;
    shell::TessikTheme theme_;
    QWidget *content_ = nullptr;
    QPushButton *toggle_ = nullptr;
};

} // namespace study
