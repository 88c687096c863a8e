#include "study/vocabulary_window.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/definition_card.h"
#include "study/highlight_category.h"
#include "study/study_labels.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace study {

using shell::startAction;

ReaderVocabularyPanel::ReaderVocabularyPanel(const QJsonObject &vocabulary, Actions actions,
                                             bool generating, const QString &definitionStatus,
                                             const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocabulary-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QJsonObject word = vocabulary.value(QLatin1String("word")).toObject();
    const QJsonArray meanings = word.value(QLatin1String("packMeanings")).toArray();
    const QJsonArray categories = word.value(QLatin1String("categories")).toArray();
    const bool packMatch = !meanings.isEmpty();
    const bool counts = !packMatch || !categories.isEmpty();
    column->addWidget(styledLabel(packMatch ? QStringLiteral("Vocabulary pack")
                                            : QStringLiteral("VOCABULARY MATCH FROM YOUR NOTES"),
                                  shell::textStyle(theme, shell::TextRole::LabelSmall), theme,
                                  QStringLiteral("vocabulary-kind")));
    QString term = word.value(QLatin1String("term")).toString();
    if (!word.value(QLatin1String("term")).isString())
        term = vocabulary.value(QLatin1String("term")).toString();
    shell::TextStyle termStyle = shell::textStyle(theme, shell::TextRole::TitleLarge);
    termStyle.size = 30;
    column->addWidget(styledLabel(term, termStyle, theme, QStringLiteral("vocabulary-term")));
    if (counts) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(
            styledLabel(QStringLiteral("%1 entries · %2 books")
                            .arg(word.value(QLatin1String("occurrenceCount")).toInteger())
                            .arg(word.value(QLatin1String("bookCount")).toInteger()),
                        shell::textStyle(theme, shell::TextRole::BodySmall), theme,
                        QStringLiteral("vocabulary-counts")));
        for (const QJsonValue &name : categories) {
            const std::optional<QColor> color = highlightColor(name.toString());
            auto *dot = new shell::TessikIcon(QStringLiteral("Circle"), 6,
                                              color.value_or(QColor(Qt::transparent)));
            dot->setObjectName(QStringLiteral("vocabulary-dot"));
            dot->setAccessibleName(name.toString());
            row->addWidget(dot);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    if (actions.onHighlight) {
        QPushButton *highlight =
            shell::panelButton(QStringLiteral("Highlight in this book"), QStringLiteral("filled"));
        highlight->setObjectName(QStringLiteral("vocabulary-highlight"));
        highlight->setIcon(QIcon(
            shell::TessikIcon::pixmap(QStringLiteral("Highlighter"), 16, theme.scheme.onPrimary)));
        const QJsonValue entryId = meanings.first()
                                       .toObject()
                                       .value(QLatin1String("source"))
                                       .toObject()
                                       .value(QLatin1String("entryId"));
        connect(highlight, &QPushButton::clicked, this, [actions, entryId, packMatch] {
            if (entryId.isString())
                actions.onHighlightEntry(entryId.toString());
            else if (packMatch)
                actions.onHighlightEntry(QString());
            else
                actions.onHighlight();
        });
        column->addWidget(highlight);
        column->addWidget(styledLabel(
            QString::fromUtf8("This vocabulary match stays separate from this book\u2019s "
                              "highlights until you save it."),
            shell::textStyle(theme, shell::TextRole::BodySmall), theme));
    }
    if (!definitionStatus.isEmpty())
        column->addWidget(styledLabel(definitionStatus,
                                      shell::textStyle(theme, shell::TextRole::BodySmall), theme,
                                      QStringLiteral("vocabulary-status")));
    for (const QJsonValue &meaning : meanings)
        column->addWidget(new GeneratedDefinitionCard(
            meaning.toObject().value(QLatin1String("definition")).toObject(), nullptr, false,
            theme));
    const bool aiDefinition = vocabulary.value(QLatin1String("definition")).isObject();
    if (actions.onGenerateDefinition && (counts || aiDefinition)) {
        const QString text = generating     ? kGenerating
                             : aiDefinition ? QStringLiteral("Regenerate AI definition")
                                            : QStringLiteral("Generate AI definition");
        QPushButton *generate = shell::panelButton(text, QStringLiteral("filled"));
        generate->setObjectName(QStringLiteral("vocabulary-generate"));
        generate->setIcon(QIcon(
            shell::TessikIcon::pixmap(QStringLiteral("Sparkles"), 16, theme.scheme.onPrimary)));
        generate->setEnabled(!generating);
        connect(generate, &QPushButton::clicked, this,
                [run = actions.onGenerateDefinition] { run(); });
        column->addWidget(generate);
    }
    if (aiDefinition)
        column->addWidget(new GeneratedDefinitionCard(
            vocabulary.value(QLatin1String("definition")).toObject(), nullptr, false, theme));
    const QJsonArray notes = word.value(QLatin1String("readerNotes")).toArray();
    if (!notes.isEmpty()) {
        column->addWidget(styledLabel(QStringLiteral("YOUR NOTES"),
                                      shell::textStyle(theme, shell::TextRole::LabelSmall), theme));
        for (const QJsonValue &value : notes) {
            const QJsonObject note = value.toObject();
            auto *box = new QFrame;
            box->setObjectName(QStringLiteral("vocabulary-note"));
            QColor fill = theme.scheme.surfaceContainer;
            fill.setAlphaF(0.6);
            box->setStyleSheet(QStringLiteral("#vocabulary-note{background:%1;border-radius:12px;}")
                                   .arg(shell::cssColor(fill)));
            auto *inner = new QVBoxLayout(box);
            inner->addWidget(styledLabel(note.value(QLatin1String("text")).toString(),
                                         shell::textStyle(theme, shell::TextRole::BodyMedium),
                                         theme));
            shell::TextStyle medium = shell::textStyle(theme, shell::TextRole::BodyMedium);
            medium.weight = 500;
            inner->addWidget(
                styledLabel(note.value(QLatin1String("bookTitle")).toString(), medium, theme));
            QStringList place;
            for (const char *key : {"author", "section", "location"})
                if (!note.value(QLatin1String(key)).toString().isEmpty())
                    place.append(note.value(QLatin1String(key)).toString());
            if (!place.isEmpty())
                inner->addWidget(styledLabel(place.join(QStringLiteral(" · ")),
                                             shell::textStyle(theme, shell::TextRole::BodySmall),
                                             theme));
            column->addWidget(box);
        }
    }
    const QJsonArray books = word.value(QLatin1String("books")).toArray();
    if (!books.isEmpty()) {
        column->addWidget(styledLabel(QStringLiteral("FOUND IN"),
                                      shell::textStyle(theme, shell::TextRole::LabelSmall), theme));
        for (const QJsonValue &value : books) {
            shell::TextStyle medium = shell::textStyle(theme, shell::TextRole::BodyMedium);
            medium.weight = 500;
            column->addWidget(styledLabel(value.toObject().value(QLatin1String("title")).toString(),
                                          medium, theme, QStringLiteral("vocabulary-book")));
            column->addWidget(
                styledLabel(value.toObject().value(QLatin1String("author")).toString(),
                            shell::textStyle(theme, shell::TextRole::BodySmall), theme));
            column->addWidget(shell::panelDivider());
        }
    }
    column->addStretch(1);
}

ReaderVocabularyWindow::ReaderVocabularyWindow(app::HalvoController &controller,
                                               const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("vocabulary-window"));
    redraw();
}

void ReaderVocabularyWindow::build(QVBoxLayout *column)
{
    const QJsonValue current = controller_.readerState.value(QLatin1String("vocabulary"));
    if (current.isObject())
        lastVocabulary_ = current.toObject();
    app::HalvoController &controller = controller_;
    ReaderVocabularyPanel::Actions actions;
    if (lastVocabulary_.value(QLatin1String("selection")).isObject())
        actions.onHighlight = [&controller] {
            startAction(controller, controller.highlightVocabulary());
        };
    const bool aiAvailable = controller_.readerState.value(QLatin1String("ai"))
                                 .toObject()
                                 .value(QLatin1String("available")) == QJsonValue(true);
    if (aiAvailable)
        actions.onGenerateDefinition = [&controller] {
            startAction(controller, controller.command(QStringLiteral("ai.vocabulary")));
        };
    actions.onHighlightEntry = [&controller](QString entryId) {
        startAction(controller, controller.highlightVocabulary(entryId));
    };
    const QJsonValue status = controller_.readerState.value(QLatin1String("definitionStatus"));
    const QString statusText = status.isString() ? status.toString() : QString();
    column->addWidget(new ReaderVocabularyPanel(lastVocabulary_, std::move(actions),
                                                statusText == kGenerating, statusText, theme_));
}

} // namespace study
