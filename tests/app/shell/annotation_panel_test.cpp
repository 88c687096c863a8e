#include "screens_fixture.h"
#include "shell/halvo_dialog_page.h"
#include "study/annotation_panel.h"
#include "study/definition_card.h"
#include "study/reader_highlight_window.h"
#include "ui/spaced_label.h"

#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using study::AnnotationPanel;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

const QJsonObject kSelection{
    {"selection", QJsonObject{{"exactText", "a passage"}}}, {"x", 300}, {"y", 300}};

QJsonObject highlightWithNote()
{
    return {{"id", "h1"},
            {"category", "Greens"},
            {"exactText", "a passage"},
            {"note", "first thought"},
            {"start", QJsonObject{{"blockId", "c1"}}},
            {"updatedAt", 5}};
}

QJsonObject arabicDefinition()
{
    return {{"partOfSpeech", "noun"},
            {"translation", "مقطع"},
            {"translationLanguage", "ar"},
            {"translationLanguageName", "Arabic"},
            {"definition", "A part of a text."},
            {"examples", QJsonArray{"A long passage."}},
            {"runtimeKey", 7}};
}

class EditorTest : public ScreensTest
{
protected:
    void SetUp() override
    {
        for (const char *type :
             {"selection.highlight", "annotation.upsert", "definition.save", "annotations.list"})
            transport->respond(type, QJsonValue());
        transport->respond("annotations.list",
                           QJsonObject{{"annotations", QJsonArray{}}, {"total", 0}});
        transport->respond("definition.get", QJsonObject{});
    }

    void read(QSize size = {1300, 800})
    {
        openReading("b1", {{"book", QJsonObject{{"format", "epub"}}}});
        mount(size);
    }
    // The editor for a new highlight of the live selection.
    void annotateSelection(QSize size = {1300, 800})
    {
        read(size);
        event("selection.changed", kSelection);
        drainEvents();
        run(controller->overlay("annotate"));
        drainEvents();
    }
    void editHighlight(const QJsonObject &highlight, QSize size = {1300, 800})
    {
        read(size);
        run(controller->editAnnotation(highlight));
        drainEvents();
    }
    AnnotationPanel *editor() const { return find<AnnotationPanel>("annotation-panel"); }
    QPlainTextEdit *note() const
    {
        return editor()->findChild<QPlainTextEdit *>("highlight-note-input");
    }
    template<typename T = QWidget> T *part(const QString &key) const
    {
        return editor()->findChild<T *>(key);
    }
    void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
        drainEvents();
    }
    QString titleText() const { return part<QLabel>("highlight-editor-title")->text(); }
};

} // namespace

TEST(DefinitionCards, SectionsFollowTheBlankAndRightToLeftRules)
{
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    study::GeneratedDefinitionCard only({{"definition", "Only this."}}, nullptr, true, theme);
    QStringList labels;
    for (QLabel *label : only.findChildren<QLabel *>())
        labels.append(label->text());
    EXPECT_TRUE(labels.contains("TARGET LANGUAGE TRANSLATION"));
    EXPECT_TRUE(labels.contains("ENGLISH DEFINITION"));
    EXPECT_FALSE(labels.contains("EXAMPLES"));
    EXPECT_EQ(only.findChild<QLabel *>("definition-card-translation")->text(), "");
    EXPECT_EQ(only.findChild<QLabel *>("definition-card-title")->text(), "Definition")
        << "even without a part of speech";

    study::GeneratedDefinitionCard examples(
        {{"examples", QJsonArray{" ", "", "The third."}}, {"etymology", "  \n"}}, nullptr, true,
        theme);
    const auto lines = examples.findChildren<QLabel *>("definition-card-example");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first()->text(), "1. The third.");
    EXPECT_FALSE(examples.findChild<QLabel *>("definition-card-etymology"));

    struct Case
    {
        const char *language;
        Qt::LayoutDirection direction;
    };
    for (const Case &c :
         {Case{"ar", Qt::RightToLeft}, Case{"fa", Qt::RightToLeft}, Case{"he", Qt::RightToLeft},
          Case{"ur", Qt::RightToLeft}, Case{"AR", Qt::LeftToRight}, Case{"ar-EG", Qt::LeftToRight},
          Case{"en", Qt::LeftToRight}}) {
        study::GeneratedDefinitionCard card(
            {{"translation", "<b>x</b>"}, {"translationLanguage", c.language}}, nullptr, false,
            theme);
        QLabel *translation = card.findChild<QLabel *>("definition-card-translation");
        EXPECT_EQ(translation->layoutDirection(), c.direction) << c.language;
        EXPECT_EQ(bool(translation->alignment() & Qt::AlignRight), c.direction == Qt::RightToLeft)
            << c.language;
        EXPECT_EQ(translation->textFormat(), Qt::PlainText);
    }
}

// Every content text of both forms is spaced by its own line height: in the card 24 px at 14
// and 32 px for the translation at 16; in the app style 1.55 × 14 and 1.6 × 16, selectable and
// plain. (The toolkit's test measures the spacing as drawn.)
TEST(DefinitionCards, ContentTextsAreSpacedByTheirLineHeights)
{
    const shell::TessikTheme theme = shell::tessikTheme(shell::Brightness::Light);
    const QJsonObject definition{{"translation", "Una traducción"},
                                 {"definition", "A meaning."},
                                 {"examples", QJsonArray{"One.", "Two."}},
                                 {"etymology", "From somewhere."}};
    study::GeneratedDefinitionCard card(definition, nullptr, false, theme);
    study::GeneratedDefinitionCard app(definition, {false, false, false}, theme);
    struct Case
    {
        QWidget *form;
        const char *key;
        qreal spacing;
    };
    const Case cases[] = {{&card, "definition-card-translation", 32},
                          {&card, "definition-card-definition", 24},
                          {&card, "definition-card-example", 24},
                          {&card, "definition-card-etymology", 24},
                          {&app, "app-definition-translation", 16 * 1.6},
                          {&app, "app-definition-definition", 14 * 1.55},
                          {&app, "app-definition-example", 14 * 1.55},
                          {&app, "app-definition-etymology", 14 * 1.55}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const auto texts = c.form->findChildren<QLabel *>(c.key);
        ASSERT_FALSE(texts.isEmpty());
        for (QLabel *text : texts) {
            auto *spaced = qobject_cast<shell::SpacedLabel *>(text);
            ASSERT_TRUE(spaced);
            EXPECT_NEAR(spaced->lineSpacing(), c.spacing, 0.01);
            EXPECT_EQ(spaced->textFormat(), Qt::PlainText);
            EXPECT_TRUE(spaced->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    }
}

TEST(HighlightWindowDrag, DismissesFarEnoughOrFlungDown)
{
    struct Case
    {
        qreal offset;
        qreal speed;
        bool dismissed;
    };
    for (const Case &c : {Case{63, 0, false}, Case{64, 0, true}, Case{10, 701, true},
                          Case{10, 700, false}, Case{0, 2000, false}, Case{200, -900, true}})
        EXPECT_EQ(study::ReaderHighlightWindow::dismissesDrag(c.offset, c.speed), c.dismissed)
            << c.offset << " " << c.speed;
}

TEST_F(EditorTest, ANewHighlightOfTheSelectionSavesItsColourAndNote)
{
    annotateSelection();
    ASSERT_TRUE(editor());
    EXPECT_EQ(titleText(), "Add highlight");
    EXPECT_EQ(editor()->category(), "Yellows");
    EXPECT_TRUE(part<QAbstractButton>("highlight-color-Yellows")->isChecked());
    EXPECT_EQ(note()->toPlainText(), "");
    EXPECT_FALSE(part("highlight-editor-delete")->isVisibleTo(editor()));
    EXPECT_EQ(part<QLabel>("highlight-passage-text")->text(), "a passage");

    click(part("highlight-editor-save"));
    ASSERT_TRUE(waitUntil([&] { return !overlays().contains("annotate"); }));
    EXPECT_EQ(argsOf(transport->last("selection.highlight")),
              QJsonObject({{"category", "Yellows"}, {"note", ""}}));
}

TEST_F(EditorTest, AnExistingHighlightSavesAsAnUpsertWithANewTime)
{
    editHighlight(highlightWithNote());
    ASSERT_TRUE(editor());
    EXPECT_EQ(titleText(), "Edit highlight");
    EXPECT_EQ(note()->toPlainText(), "first thought");
    EXPECT_TRUE(part("highlight-editor-delete")->isVisibleTo(editor()));
    EXPECT_EQ(editor()->category(), "Greens");
    EXPECT_FALSE(editor()->dirty());

    click(part("highlight-editor-save"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.upsert") == 1; }));
    const QJsonObject sent = argsOf(transport->last("annotation.upsert"))["annotation"].toObject();
    EXPECT_EQ(sent["id"], "h1");
    EXPECT_EQ(sent["note"], "first thought");
    EXPECT_EQ(sent["start"], highlightWithNote()["start"]) << "other keys travel back";
    EXPECT_GT(sent["updatedAt"].toDouble(), 5);
    EXPECT_FALSE(sent.contains("aiDefinition")) << "no definition loaded";
}

TEST_F(EditorTest, LeavingWithAnEditedNoteAsksFirst)
{
    // Each way out meets the same question.
    const QList<QPair<const char *, std::function<void()>>> ways{
        {"Escape", [this] { QTest::keyClick(note(), Qt::Key_Escape); }},
        {"Cancel", [this] { click(part("highlight-editor-cancel")); }},
        {"close button", [this] { click(part("highlight-editor-close")); }},
        {"downward drag",
         [this] {
             QWidget *handle = find("highlight-editor-handle");
             ASSERT_TRUE(handle && handle->isVisible()) << "a sheet in a narrow window";
             QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(40, 10));
             QTest::mouseMove(handle, QPoint(40, 40));
             QTest::mouseMove(handle, QPoint(40, 90));
             QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(40, 90));
         }},
    };
    for (const auto &[what, leave] : ways) {
        SCOPED_TRACE(what);
        editHighlight(highlightWithNote(), {900, 800});
        ASSERT_TRUE(editor());
        note()->setFocus();
        QTest::keyClicks(note(), " and more");
        EXPECT_TRUE(editor()->dirty());
        leave();
        ASSERT_TRUE(waitUntil([&] { return overlays().contains("discard-highlight"); }));
        EXPECT_EQ(overlays(), QStringList({"annotate", "discard-highlight"}));
        click(find("discard-keep"));
        ASSERT_TRUE(waitUntil([&] { return overlays() == QStringList({"annotate"}); }));
        ASSERT_TRUE(editor());
        EXPECT_EQ(note()->toPlainText(), "first thought and more") << "the draft stays";

        click(part("highlight-editor-cancel"));
        ASSERT_TRUE(waitUntil([&] { return overlays().contains("discard-highlight"); }));
        click(find("discard-confirm"));
        ASSERT_TRUE(waitUntil([&] { return overlays().isEmpty(); }));
        EXPECT_EQ(transport->count("annotation.upsert"), 0) << "nothing saved";
        app.reset();
        run(controller->leaveBook());
    }
}

TEST_F(EditorTest, ADraftChangedAndChangedBackIsClean)
{
    editHighlight(highlightWithNote());
    click(part("highlight-color-Pinks"));
    EXPECT_TRUE(editor()->dirty());
    click(part("highlight-color-Greens"));
    QTest::keyClicks(note(), "x");
    EXPECT_TRUE(editor()->dirty());
    QTest::keyClick(note(), Qt::Key_Backspace);
    EXPECT_FALSE(editor()->dirty());
    click(part("highlight-editor-cancel"));
    ASSERT_TRUE(waitUntil([&] { return overlays().isEmpty(); }));
}

TEST_F(EditorTest, ALongHostileNoteRoundTripsExactly)
{
    annotateSelection();
    QString text = QStringLiteral("<b>&amp;</b> \u00A0x\tملاحظة\r\n");
    while (text.size() < 100000)
        text += QStringLiteral("word <i>markup</i> \u00A0 שלום\n");
    text.truncate(100000);
    note()->setPlainText(text);
    EXPECT_EQ(note()->layoutDirection(), Qt::LeftToRight);
    click(part("highlight-editor-save"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("selection.highlight") == 1; }));
    const QString sent = argsOf(transport->last("selection.highlight"))["note"].toString();
    EXPECT_EQ(sent.size(), text.size() - 1) << "Qt's editor keeps a lone line break of \\r\\n";
    EXPECT_EQ(sent, QString(text).replace("\r\n", "\n"));
}

TEST_F(EditorTest, ANoteInArabicScriptIsLaidOutRightToLeftFromItsFirstLetter)
{
    annotateSelection();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("م"));
    QCoreApplication::sendEvent(note(), &letter);
    EXPECT_EQ(note()->layoutDirection(), Qt::RightToLeft);
}

TEST_F(EditorTest, AStoredDefinitionIsShownEditedAndSavedWithTheHighlight)
{
    transport->respond("definition.get", QJsonObject{{"definition", arabicDefinition()}});
    editHighlight(highlightWithNote());
    ASSERT_TRUE(waitUntil([&] { return editor()->loadedDefinition().has_value(); }));
    drainEvents();
    EXPECT_EQ(argsOf(transport->last("definition.get")),
              QJsonObject({{"text", "a passage"}, {"annotationId", "h1"}}));
    EXPECT_TRUE(editor()->twoColumns());
    auto *card = part("generated-definition-card");
    ASSERT_TRUE(card);
    QLabel *translation = card->findChild<QLabel *>("definition-card-translation");
    EXPECT_EQ(translation->text(), "مقطع");
    EXPECT_EQ(translation->layoutDirection(), Qt::RightToLeft);

    click(card->findChild<QPushButton *>("highlight-definition-edit"));
    auto *field = part<QPlainTextEdit>("highlight-definition-translation");
    ASSERT_TRUE(field && field->isVisibleTo(editor()));
    EXPECT_EQ(field->layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(editor()->dirty());
    field->setPlainText("نص");
    EXPECT_TRUE(editor()->dirty());
    click(part("highlight-definition-done"));
    EXPECT_EQ(part<QLabel>("definition-card-translation")->text(), "نص")
        << "the card shows the edit";

    click(part("highlight-editor-save"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("annotation.upsert") == 1; }));
    QJsonObject expected = arabicDefinition();
    expected["translation"] = "نص";
    EXPECT_EQ(argsOf(transport->last("definition.save")),
              QJsonObject({{"text", "a passage"}, {"definition", expected}}));
    EXPECT_EQ(argsOf(transport->last("annotation.upsert"))["annotation"].toObject()["aiDefinition"],
              expected);
    EXPECT_LT(transport->types().indexOf("definition.save"),
              transport->types().indexOf("annotation.upsert"));
}

TEST_F(EditorTest, EditedDefinitionKeepsKeysAndExamplePositions)
{
    editHighlight(highlightWithNote());
    AnnotationPanel *panel = editor();
    panel->adoptDefinition({{"definition", "A part."},
                            {"examples", QJsonArray{"one", "two"}},
                            {"etymology", "Latin"}});
    drainEvents();
    part<QPlainTextEdit>("highlight-definition-example-0")->setPlainText("");
    part<QPlainTextEdit>("highlight-definition-etymology")->setPlainText("");
    part<QPlainTextEdit>("highlight-definition-partOfSpeech")->setPlainText("  ");
    const study::Definition edited = panel->editedDefinition();
    EXPECT_EQ(edited["examples"], QJsonArray({"", "two"}));
    EXPECT_EQ(edited["etymology"], "") << "a definition that had one gets the empty text";
    EXPECT_FALSE(edited.contains("partOfSpeech")) << "a blank field adds no key";
    EXPECT_FALSE(edited.contains("translation"));

    // After an edit a newer definition of the passage is not adopted.
    QJsonObject state = controller->readerState;
    state["highlightDefinition"] = QJsonObject{
        {"annotationId", "h1"}, {"text", "a passage"}, {"definition", arabicDefinition()}};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    EXPECT_EQ(panel->loadedDefinition()->value("definition"), "A part.");
}

// A definition made again with more examples than before shows its fields, and tabs through
// them, in the definition's order: the new examples before the etymology, not after it.
TEST_F(EditorTest, ARegeneratedDefinitionWithMoreExamplesKeepsItsFieldsInOrder)
{
    editHighlight(highlightWithNote());
    AnnotationPanel *panel = editor();
    panel->adoptDefinition(
        {{"definition", "A part."}, {"examples", QJsonArray{"one"}}, {"etymology", "Latin"}});
    drainEvents();
    panel->adoptDefinition({{"definition", "A part again."},
                            {"examples", QJsonArray{"one", "two", "three"}},
                            {"etymology", "Latin"}});
    drainEvents();
    auto *card = part("generated-definition-card");
    ASSERT_TRUE(card);
    click(card->findChild<QPushButton *>("highlight-definition-edit"));
    const QStringList expected{"partOfSpeech", "translation", "definition", "example-0",
                               "example-1",    "example-2",   "etymology"};
    QList<QWidget *> fields;
    for (const QString &key : expected) {
        auto *field = part<QPlainTextEdit>("highlight-definition-" + key);
        ASSERT_TRUE(field && field->isVisibleTo(panel)) << key.toStdString();
        fields.append(field);
    }
    for (qsizetype i = 1; i < fields.size(); ++i) {
        SCOPED_TRACE(expected.at(i).toStdString());
        EXPECT_LT(fields.at(i - 1)->mapTo(panel, QPoint()).y(),
                  fields.at(i)->mapTo(panel, QPoint()).y());
        // Tab goes on to the next widget that takes it, past the field's own parts.
        QWidget *next = fields.at(i - 1)->nextInFocusChain();
        while (next && (fields.at(i - 1)->isAncestorOf(next) ||
                        !(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(panel)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, fields.at(i));
    }
    EXPECT_EQ(panel->editedDefinition()["examples"], QJsonArray({"one", "two", "three"}));
}

TEST_F(EditorTest, AFailedDefinitionLoadShowsItsErrorLine)
{
    transport->respondError("definition.get", "storage", "The definition store is closed.");
    annotateSelection();
    ASSERT_TRUE(waitUntil([&] { return part("highlight-definition-error") != nullptr; }));
    EXPECT_EQ(part<QLabel>("highlight-definition-error")->text(),
              "Definition could not be loaded. Close and reopen the highlight to retry.");
    EXPECT_TRUE(editor()->showsDefinitionColumn());
    EXPECT_FALSE(controller->lastError) << "the load leaves the error banner alone";
}

TEST_F(EditorTest, TwoColumnsFromAWidthOf800WithADefinition)
{
    read();
    controller->editingAnnotation = highlightWithNote();
    AnnotationPanel panel(*controller, shell::tessikTheme(shell::Brightness::Light));
    panel.show();
    EXPECT_FALSE(panel.showsDefinitionColumn());
    panel.adoptDefinition(arabicDefinition());
    struct Case
    {
        int width;
        bool two;
    };
    for (const Case &c : {Case{800, true}, Case{799, false}, Case{1200, true}, Case{500, false}}) {
        panel.resize(c.width, 600);
        drainEvents();
        EXPECT_EQ(panel.twoColumns(), c.two) << c.width;
        EXPECT_EQ(panel.findChild<QWidget *>("highlight-editor-columns") != nullptr, c.two);
    }
    // The one-column form folds the definition into a summary line.
    auto *toggle = panel.findChild<QPushButton *>("highlight-definition-toggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(panel.findChild<QLabel *>("highlight-definition-summary")->text(),
              "noun · A part of a text.");
    EXPECT_FALSE(panel.findChild<QWidget *>("generated-definition-card"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(panel.findChild<QWidget *>("generated-definition-card"));
}

TEST_F(EditorTest, WhileSavingNothingCanBeChangedAndAFailureKeepsTheDraft)
{
    transport->hold("annotation.upsert");
    editHighlight(highlightWithNote());
    QTest::keyClicks(note(), "!");
    click(part("highlight-editor-save"));
    EXPECT_TRUE(editor()->saving());
    EXPECT_FALSE(editor()->dirty());
    for (const char *key :
         {"highlight-editor-cancel", "highlight-editor-delete", "highlight-editor-close",
          "highlight-editor-save", "highlight-color-Blues", "highlight-note-input"})
        EXPECT_FALSE(part(key)->isEnabled()) << key;
    EXPECT_EQ(part<QPushButton>("highlight-editor-save")->text(), "Saving…");

    transport->failTo("annotation.upsert", "storage", "The highlight could not be written.");
    ASSERT_TRUE(waitUntil([&] { return !editor()->saving(); }));
    drainEvents();
    EXPECT_TRUE(overlays().contains("annotate"));
    EXPECT_EQ(note()->toPlainText(), "first thought!");
    auto *error = part<QLabel>("highlight-editor-error");
    EXPECT_TRUE(error->isVisibleTo(editor()));
    EXPECT_TRUE(error->text().contains("The highlight could not be written."));
}

TEST_F(EditorTest, GeneratingADefinitionHoldsTheSaveUntilItArrives)
{
    transport->respond("ai.definition", QJsonValue());
    annotateSelection();
    QJsonObject state = controller->readerState;
    state["ai"] = QJsonObject{{"available", true}};
    state["definitionColors"] = QJsonArray{"yellows"};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    auto *generate = part<QPushButton>("highlight-definition-generate");
    ASSERT_TRUE(generate) << "AI definitions are offered for yellow";
    EXPECT_EQ(generate->text(), "Generate AI definition");
    click(generate);
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.definition") == 1; }));
    EXPECT_EQ(argsOf(transport->last("ai.definition")),
              QJsonObject({{"category", "Yellows"}, {"text", "a passage"}}));

    state["definitionStatus"] = "Generating definition…";
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    EXPECT_FALSE(part("highlight-editor-save")->isEnabled());
    EXPECT_EQ(part<QPushButton>("highlight-definition-generate")->text(), "Generating definition…");

    state["definitionStatus"] = "";
    state["highlightDefinition"] =
        QJsonObject{{"text", "a passage"}, {"definition", arabicDefinition()}};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    EXPECT_TRUE(part("highlight-editor-save")->isEnabled());
    ASSERT_TRUE(editor()->loadedDefinition());
    EXPECT_EQ(editor()->loadedDefinition()->value("translation"), "مقطع");
    EXPECT_EQ(part<QPushButton>("highlight-definition-generate")->text(),
              "Regenerate AI definition");

    // Green gets no AI definitions: the column stays for the definition already shown.
    click(part("highlight-color-Greens"));
    EXPECT_FALSE(part("highlight-definition-generate"));
    EXPECT_TRUE(editor()->showsDefinitionColumn());
}

TEST_F(EditorTest, AnEditedHighlightsDefinitionIsAskedForItAndReachesItsEditor)
{
    transport->respond("ai.definition", QJsonValue());
    editHighlight(highlightWithNote());
    QJsonObject state = controller->readerState;
    state["ai"] = QJsonObject{{"available", true}};
    state["definitionColors"] = QJsonArray{"greens"};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    ASSERT_TRUE(part("highlight-definition-generate"));
    click(part("highlight-definition-generate"));
    ASSERT_TRUE(waitUntil([&] { return transport->count("ai.definition") == 1; }));
    EXPECT_EQ(argsOf(transport->last("ai.definition")),
              QJsonObject({{"category", "Greens"}, {"text", "a passage"}, {"annotationId", "h1"}}));

    // The runtime names the highlight it kept the definition on; another one's stays out.
    state["highlightDefinition"] = QJsonObject{
        {"annotationId", "h2"}, {"text", "a passage"}, {"definition", arabicDefinition()}};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    EXPECT_FALSE(editor()->loadedDefinition());
    state["highlightDefinition"] = QJsonObject{
        {"annotationId", "h1"}, {"text", "a passage"}, {"definition", arabicDefinition()}};
    controller->readerState = state;
    emit controller->changed();
    drainEvents();
    ASSERT_TRUE(editor()->loadedDefinition());
    EXPECT_EQ(editor()->loadedDefinition()->value("translation"), "مقطع");
}
