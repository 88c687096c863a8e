#pragma once

#include "ui/controller_panel.h"

#include <QJsonObject>

#include <functional>
#include <optional>

namespace app {
class HalvoController;
}

namespace study {

// The lookup sheet of one term: a match from the user's notes or a term of the book's pack,
// with the action to highlight it in this book and the AI definition.
class ReaderVocabularyPanel : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onGenerateDefinition;
        std::function<void()> onHighlight;
        std::function<void(QString)> onHighlightEntry;
    };

    ReaderVocabularyPanel(const QJsonObject &vocabulary, Actions actions, bool generating,
                          const QString &definitionStatus, const shell::TessikTheme &theme,
                          QWidget *parent = nullptr);
};

// The overlay "vocabulary": the panel over the reader's latest lookup, kept on screen while the
// lookup is removed during closing.
class ReaderVocabularyWindow : public shell::ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    ReaderVocabularyWindow(app::HalvoController &controller, const shell::TessikTheme &theme,
                           QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QJsonObject lastVocabulary_;
};

} // namespace study
