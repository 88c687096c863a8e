#pragma once

#include "study/definition_card.h"
#include "study/highlight_category.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace study {

class EditorColorButton;

// The text a plain-text editor holds, exactly as typed: its line breaks as "\n" and every other
// character (non-breaking spaces included) kept.
QString typedText(const QPlainTextEdit *editor);

// The highlight editor: the selected passage, its colour, a note and the passage's definition,
// saved with one button. It edits the highlight the controller names, or the live selection
// for a new one, and leaves through the controller's back(), which asks before it drops changes.
class AnnotationPanel : public QWidget
{
    Q_OBJECT

public:
    AnnotationPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                    QWidget *parent = nullptr);
    ~AnnotationPanel() override;

    // The dirty test the controller asks before the editor is left.
    bool dirty() const;
    bool saving() const { return saving_; }
    const HighlightCategory &category() const { return category_; }
    const QString &selectedText() const { return selectedText_; }
    const std::optional<Definition> &loadedDefinition() const { return loadedDefinition_; }
    bool definitionEdited() const { return definitionEdited_; }
    bool twoColumns() const { return twoColumns_; }
    bool showsDefinitionColumn() const;

    void adoptDefinition(const Definition &definition);
    // The shown definition with the user's field edits applied.
    Definition editedDefinition() const;
    QCoro::Task<> save();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Field
    {
        QString key;
        QPlainTextEdit *editor;
    };

    void initialise();
    QWidget *buildHeader();
    QWidget *buildNoteColumn();
    QWidget *buildActions();
    void scheduleRefresh();
    void refresh();
    void followHighlightDefinition();
    void arrange(bool force = false);
    void rebuildDefinitionColumn();
    void addDefinitionContent(QVBoxLayout *column);
    void addEditFields(QVBoxLayout *column);
    QPlainTextEdit *fieldEditor(const QString &key);
    QString fieldLabel(const QString &key) const;
    bool generatingDefinition() const;
    bool editorBusy() const;
    bool aiAvailable() const;
    static QCoro::Task<> loadDefinition(QPointer<AnnotationPanel> panel, QString text,
                                        QJsonValue annotationId);
    static QCoro::Task<> runSave(QPointer<AnnotationPanel> panel);

    app::HalvoController &controller_;
    // The window may take the controller down before its pages: the dirty test is then gone too.
    QPointer<app::HalvoController> controllerAlive_;
    shell::TessikTheme theme_;
    QPlainTextEdit *input_ = nullptr;
    HighlightCategory category_ = kDefaultHighlightCategory;
    QString selectedText_;
    QJsonValue annotationId_;
    bool saving_ = false;
    bool definitionExpanded_ = false;
    QString initialNote_;
    HighlightCategory initialCategory_;
    std::optional<Definition> loadedDefinition_;
    QList<Field> definitionFields_;
    bool definitionEdited_ = false;
    bool editingDefinition_ = false;
    QString lastHighlightDefinition_;
    QString definitionError_;
    // While fields are filled from an adopted definition, their changes are no edits.
    bool adopting_ = false;
    bool refreshQueued_ = false;
    bool twoColumns_ = false;
    bool arrangedDefinition_ = false;
    bool arranged_ = false;

    QLabel *title_ = nullptr;
    QToolButton *close_ = nullptr;
    QWidget *header_ = nullptr;
    QWidget *body_ = nullptr;
    QWidget *bodyContent_ = nullptr;
    QWidget *noteColumn_ = nullptr;
    QWidget *definitionColumn_ = nullptr;
    QWidget *definitionContent_ = nullptr;
    QWidget *fieldHolder_ = nullptr;
    QFrame *passage_ = nullptr;
    QList<EditorColorButton *> colors_;
    QLabel *error_ = nullptr;
    QWidget *actions_ = nullptr;
    QToolButton *delete_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *save_ = nullptr;
};

} // namespace study
