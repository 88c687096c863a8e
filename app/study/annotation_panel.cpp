#include "study/annotation_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"
#include "core/text_direction.h"
#include "study/study_labels.h"
#include "ui/clamped_label.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/spaced_label.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace study {

namespace {

constexpr int kTwoColumnWidth = 800;

QString jsonText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("null");
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// A value of a definition part as its field shows it.
QString fieldText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return {};
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return jsonText(value);
}

QLabel *smallText(const QString &text, const shell::TessikTheme &theme)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    shell::applyTextStyle(label, shell::TextRole::BodySmall, theme);
    return label;
}

QLabel *errorText(const QString &text, const shell::TessikTheme &theme)
{
    QLabel *label = shell::plainLabel(text);
    label->setWordWrap(true);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodySmall);
    style.color = theme.scheme.error;
    shell::applyTextStyle(label, style, theme);
    return label;
}

QString outlinedRules(const shell::TessikTheme &theme)
{
    return QStringLiteral("border: 1px solid %1; border-radius: 10px; min-height: 44px;")
        .arg(shell::cssColor(theme.dividerColor));
}

void setDirection(QPlainTextEdit *editor, Qt::LayoutDirection direction)
{
    editor->setLayoutDirection(direction);
    QTextOption option = editor->document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setAlignment(direction == Qt::RightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                                     : Qt::AlignLeft | Qt::AlignAbsolute);
    editor->document()->setDefaultTextOption(option);
}

QScrollArea *verticalScroll(const QString &key, QWidget *content)
{
    auto *area = new QScrollArea;
    area->setObjectName(key);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    // The window's own colour shows through, as on the rest of the editor.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

// The dirty test the controller keeps; it knows which editor installed it.
struct DirtyTest
{
    QPointer<AnnotationPanel> panel;
    const AnnotationPanel *owner;
    bool operator()() const { return panel && panel->dirty(); }
};

} // namespace

QString typedText(const QPlainTextEdit *editor)
{
    // toPlainText would turn non-breaking spaces into spaces.
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// One colour of the editor: a round swatch in a square tap target, checked when chosen.
class EditorColorButton : public QAbstractButton
{
public:
    EditorColorButton(const HighlightCategory &category, const shell::TessikTheme &theme,
                      QWidget *parent)
        : QAbstractButton(parent)
        , category_(category)
        , theme_(theme)
    {
        setObjectName(QStringLiteral("highlight-color-") + category);
        setToolTip(category);
        setAccessibleName(category + QStringLiteral(" highlight color"));
        setCheckable(true);
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
    }
    const HighlightCategory &category() const { return category_; }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.5);
        if (isChecked()) {
            painter.setBrush(theme_.scheme.surface);
            painter.setPen(QPen(theme_.scheme.onSurface, 2));
            painter.drawRoundedRect(QRectF(1, 1, 42, 42), 11, 11);
        }
        const QColor fill = highlightColor(category_).value_or(Qt::gray);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(9, 9, 26, 26));
        if (isChecked()) {
            const QPixmap check =
                shell::TessikIcon::pixmap(QStringLiteral("Check"), 14, checkMarkColor(fill), 2.0);
            painter.drawPixmap(QRectF(15, 15, 14, 14), check, check.rect());
        }
    }

private:
    HighlightCategory category_;
    shell::TessikTheme theme_;
};

AnnotationPanel::AnnotationPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , controllerAlive_(&controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("annotation-panel"));
    fieldHolder_ = new QWidget(this);
    fieldHolder_->hide();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = buildHeader();
    column->addWidget(header_);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("highlight-editor-body"));
    auto *bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_, 1);
    column->addWidget(shell::panelDivider());
    actions_ = buildActions();
    column->addWidget(actions_);
    noteColumn_ = buildNoteColumn();
    definitionColumn_ = new QWidget;
    definitionColumn_->setObjectName(QStringLiteral("highlight-definition-column"));
    auto *definitionLayout = new QVBoxLayout(definitionColumn_);
    definitionLayout->setContentsMargins(0, 0, 0, 0);
    initialise();
    connect(&controller_, &app::HalvoController::changed, this, &AnnotationPanel::scheduleRefresh);
    refresh();
    input_->setFocus(Qt::OtherFocusReason);
}

AnnotationPanel::~AnnotationPanel()
{
    const DirtyTest *test =
        controllerAlive_ ? controller_.annotationDraftDirty.target<DirtyTest>() : nullptr;
    if (test && test->owner == this)
        controller_.annotationDraftDirty = nullptr;
    // The fields not shown right now are parked here; the shown ones go with the column.
    if (!noteColumn_->parentWidget())
        delete noteColumn_;
    if (!definitionColumn_->parentWidget())
        delete definitionColumn_;
}

void AnnotationPanel::initialise()
{
    std::optional<QJsonObject> subject = controller_.editingAnnotation;
    const QJsonValue live = controller_.selection
                                ? controller_.selection->value(QLatin1String("annotation"))
                                : QJsonValue();
    if (!subject && live.isObject())
        subject = live.toObject();
    annotationId_ = subject ? subject->value(QLatin1String("id")) : QJsonValue();
    if (subject && subject->value(QLatin1String("aiDefinition")).isObject())
        adoptDefinition(subject->value(QLatin1String("aiDefinition")).toObject());
    input_->setPlainText(subject ? annotationNote(*subject) : QString());
    // Writing goes on after the note, not before it.
    input_->moveCursor(QTextCursor::End);
    category_ = subject ? annotationCategory(*subject) : kDefaultHighlightCategory;
    initialNote_ = typedText(input_);
    initialCategory_ = category_;
    controller_.annotationDraftDirty = DirtyTest{QPointer<AnnotationPanel>(this), this};

    const QJsonValue exact = subject ? subject->value(QLatin1String("exactText")) : QJsonValue();
    if (exact.isString()) {
        selectedText_ = exact.toString();
    } else {
        const std::optional<QJsonObject> editorSelection =
            controller_.annotationEditorSelection ? controller_.annotationEditorSelection
                                                  : controller_.selection;
        selectedText_ = editorSelection ? editorSelection->value(QLatin1String("selection"))
                                              .toObject()
                                              .value(QLatin1String("exactText"))
                                              .toString()
                                        : QString();
    }
    const QJsonValue shown = controller_.readerState.value(QLatin1String("highlightDefinition"));
    lastHighlightDefinition_ = jsonText(shown);
    const QJsonObject named = shown.toObject();
    const QJsonValue namedId = named.value(QLatin1String("annotationId"));
    const bool sameId = (namedId.isUndefined() || namedId.isNull())
                            ? (annotationId_.isUndefined() || annotationId_.isNull())
                            : namedId == annotationId_;
    if (!loadedDefinition_ && sameId &&
        named.value(QLatin1String("text")) == QJsonValue(selectedText_) &&
        named.value(QLatin1String("definition")).isObject())
        adoptDefinition(named.value(QLatin1String("definition")).toObject());
    QLabel *passageText = passage_->findChild<QLabel *>(QStringLiteral("highlight-passage-text"));
    passageText->setText(selectedText_);
    shell::startAction(
        controller_, loadDefinition(QPointer<AnnotationPanel>(this), selectedText_, annotationId_));
}

QWidget *AnnotationPanel::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 8, 12, 12);
    title_ = shell::plainLabel({}, header);
    title_->setObjectName(QStringLiteral("highlight-editor-title"));
    shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::TitleLarge);
    style.family = shell::kInterFont;
    style.size = 22;
    style.weight = 600;
    shell::applyTextStyle(title_, style, theme_);
    row->addWidget(title_, 1);
    close_ = shell::iconButton(QStringLiteral("X"), 20, QStringLiteral("Close highlight editor"),
                               theme_.scheme.onSurface, header);
    close_->setObjectName(QStringLiteral("highlight-editor-close"));
    shell::setIconButtonSide(close_, 44);
    connect(close_, &QToolButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    row->addWidget(close_);
    return header;
}

QWidget *AnnotationPanel::buildNoteColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("highlight-note-column"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    passage_ = new QFrame(column);
    passage_->setObjectName(QStringLiteral("highlight-selected-passage"));
    passage_->setAttribute(Qt::WA_StyledBackground);
    auto *passageLayout = new QVBoxLayout(passage_);
    passageLayout->setContentsMargins(14, 14, 14, 14);
    passageLayout->setSpacing(6);
    passageLayout->addWidget(smallText(QStringLiteral("Selected passage"), theme_));
    shell::TextStyle serif = shell::textStyle(theme_, shell::TextRole::BodyLarge);
    serif.family = shell::kSerifFont;
    serif.size = 20;
    serif.lineHeight = 1.5;
    QLabel *passageText = new shell::SpacedLabel({}, serif, theme_);
    passageText->setObjectName(QStringLiteral("highlight-passage-text"));
    passageText->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    QScrollArea *passageScroll =
        verticalScroll(QStringLiteral("highlight-passage-scroll"), passageText);
    passageScroll->setMaximumHeight(132);
    passageScroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    passageLayout->addWidget(passageScroll);
    layout->addWidget(passage_);

    layout->addSpacing(20);
    layout->addWidget(smallText(QStringLiteral("Highlight color"), theme_));
    layout->addSpacing(8);
    auto *colorRow = new QHBoxLayout;
    colorRow->setSpacing(12);
    for (const HighlightCategory &category : highlightCategories()) {
        auto *button = new EditorColorButton(category, theme_, column);
        connect(button, &QAbstractButton::clicked, this, [this, category] {
            category_ = category;
            scheduleRefresh();
        });
        colorRow->addWidget(button);
        colors_.append(button);
    }
    colorRow->addStretch(1);
    layout->addLayout(colorRow);

    layout->addSpacing(24);
    auto *noteHeading = new QHBoxLayout;
    QLabel *yourNote = shell::plainLabel(QStringLiteral("Your note"));
    shell::applyTextStyle(yourNote, shell::TextRole::TitleMedium, theme_);
    noteHeading->addWidget(yourNote, 1);
    noteHeading->addWidget(smallText(QStringLiteral("Optional"), theme_));
    layout->addLayout(noteHeading);
    layout->addSpacing(8);
    input_ = new QPlainTextEdit(column);
    input_->setObjectName(QStringLiteral("highlight-note-input"));
    input_->setPlaceholderText(QStringLiteral("Add a thought, question, or reminder…"));
    input_->setTabChangesFocus(true);
    input_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; "
                                         "border-radius: 10px; padding: 6px; }")
                              .arg(shell::cssColor(theme_.dividerColor)));
    connect(input_, &QPlainTextEdit::textChanged, this,
            [this] { setDirection(input_, app::detectTextDirection(typedText(input_))); });
    layout->addWidget(input_, 1);
    error_ = errorText({}, theme_);
    error_->setObjectName(QStringLiteral("highlight-editor-error"));
    error_->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(error_);
    return column;
}

QWidget *AnnotationPanel::buildActions()
{
    auto *actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("highlight-editor-actions"));
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(20, 12, 20, 16);
    row->setSpacing(0);
    delete_ = shell::iconButton(QStringLiteral("Trash2"), 20, QStringLiteral("Delete"),
                                theme_.scheme.error, actions);
    delete_->setObjectName(QStringLiteral("highlight-editor-delete"));
    shell::setIconButtonSide(delete_, 44);
    connect(delete_, &QToolButton::clicked, this, [this] {
        shell::startAction(controller_, controller_.overlay(QStringLiteral("delete-highlight")));
    });
    row->addWidget(delete_);
    row->addStretch(1);
    cancel_ = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("outlined"));
    cancel_->setObjectName(QStringLiteral("highlight-editor-cancel"));
    cancel_->setMinimumHeight(44);
    connect(cancel_, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    row->addWidget(cancel_);
    row->addSpacing(12);
    save_ = shell::panelButton(QStringLiteral("Save"), QStringLiteral("filled"));
    save_->setObjectName(QStringLiteral("highlight-editor-save"));
    save_->setMinimumSize(96, 44);
    save_->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("Check"), 16, theme_.scheme.onPrimary, 2.0)));
    connect(save_, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, save()); });
    row->addWidget(save_);
    return actions;
}

bool AnnotationPanel::dirty() const
{
    if (saving_)
        return false;
    return typedText(input_) != initialNote_ || category_ != initialCategory_ || definitionEdited_;
}

bool AnnotationPanel::generatingDefinition() const
{
    return controller_.readerState.value(QLatin1String("definitionStatus")) ==
           QJsonValue(kGenerating);
}

bool AnnotationPanel::editorBusy() const
{
    return generatingDefinition() || saving_;
}

bool AnnotationPanel::aiAvailable() const
{
    const std::optional<QString> key = highlightColorKey(category_);
    const QJsonArray colors =
        controller_.readerState.value(QLatin1String("definitionColors")).toArray();
    return key && colors.contains(QJsonValue(*key)) &&
           controller_.readerState.value(QLatin1String("ai"))
                   .toObject()
                   .value(QLatin1String("available")) == QJsonValue(true);
}

bool AnnotationPanel::showsDefinitionColumn() const
{
    return loadedDefinition_.has_value() || aiAvailable() || !definitionError_.isEmpty();
}

void AnnotationPanel::adoptDefinition(const Definition &definition)
{
    loadedDefinition_ = definition;
    definitionEdited_ = false;
    editingDefinition_ = false;
    QStringList keys{QStringLiteral("partOfSpeech"), QStringLiteral("translation"),
                     QStringLiteral("definition")};
    QStringList texts{fieldText(definition.value(QLatin1String("partOfSpeech"))),
                      fieldText(definition.value(QLatin1String("translation"))),
                      fieldText(definition.value(QLatin1String("definition")))};
    const QJsonArray examples = definition.value(QLatin1String("examples")).toArray();
    for (int i = 0; i < examples.size(); ++i) {
        keys.append(QStringLiteral("example-%1").arg(i));
        texts.append(fieldText(examples.at(i)));
    }
    keys.append(QStringLiteral("etymology"));
    texts.append(fieldText(definition.value(QLatin1String("etymology"))));
    adopting_ = true;
    for (int i = 0; i < keys.size(); ++i)
        fieldEditor(keys.at(i))->setPlainText(texts.at(i));
    adopting_ = false;
    // A definition with more examples than the last makes their fields after the etymology's:
    // the fields are shown and tabbed through in the definition's order, not in the order made.
    // Fields of examples this definition lacks stay, last and hidden.
    const auto rank = [&keys](const Field &field) {
        const qsizetype at = keys.indexOf(field.key);
        return at < 0 ? keys.size() : at;
    };
    std::stable_sort(definitionFields_.begin(), definitionFields_.end(),
                     [&rank](const Field &a, const Field &b) { return rank(a) < rank(b); });
    scheduleRefresh();
}

QPlainTextEdit *AnnotationPanel::fieldEditor(const QString &key)
{
    for (const Field &field : std::as_const(definitionFields_)) {
        if (field.key == key)
            return field.editor;
    }
    auto *editor = new QPlainTextEdit(fieldHolder_);
    editor->setObjectName(QStringLiteral("highlight-definition-") + key);
    editor->setTabChangesFocus(true);
    editor->setMinimumHeight(64);
    editor->setMaximumHeight(160);
    connect(editor, &QPlainTextEdit::textChanged, this, [this] {
        if (adopting_)
            return;
        const bool was = definitionEdited_;
        definitionEdited_ = true;
        if (!was)
            scheduleRefresh();
    });
    definitionFields_.append({key, editor});
    return editor;
}

Definition AnnotationPanel::editedDefinition() const
{
    if (!loadedDefinition_)
        return {};
    Definition edited = *loadedDefinition_;
    for (const Field &field : definitionFields_) {
        if (field.key.startsWith(QLatin1String("example-")))
            continue;
        const QString text = typedText(field.editor);
        if (!loadedDefinition_->contains(field.key) && text.trimmed().isEmpty())
            continue;
        edited.insert(field.key, text);
    }
    const qsizetype count = loadedDefinition_->value(QLatin1String("examples")).toArray().size();
    if (count > 0 || loadedDefinition_->contains(QLatin1String("examples"))) {
        QJsonArray examples;
        for (qsizetype i = 0; i < count; ++i) {
            const QString key = QStringLiteral("example-%1").arg(i);
            for (const Field &field : definitionFields_) {
                if (field.key == key)
                    examples.append(typedText(field.editor));
            }
        }
        edited.insert(QStringLiteral("examples"), examples);
    }
    return edited;
}

void AnnotationPanel::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // Later, so that a button whose tap changed the state is not rebuilt under its own signal.
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void AnnotationPanel::followHighlightDefinition()
{
    const QJsonValue shown = controller_.readerState.value(QLatin1String("highlightDefinition"));
    const QString text = jsonText(shown);
    if (text == lastHighlightDefinition_)
        return;
    lastHighlightDefinition_ = text;
    const QJsonObject named = shown.toObject();
    const QJsonValue namedId = named.value(QLatin1String("annotationId"));
    const bool sameId = (namedId.isUndefined() || namedId.isNull())
                            ? (annotationId_.isUndefined() || annotationId_.isNull())
                            : namedId == annotationId_;
    if (!definitionEdited_ && sameId &&
        named.value(QLatin1String("text")) == QJsonValue(selectedText_) &&
        named.value(QLatin1String("definition")).isObject())
        adoptDefinition(named.value(QLatin1String("definition")).toObject());
}

void AnnotationPanel::refresh()
{
    followHighlightDefinition();
    const bool tight = height() > 0 && height() < 220;
    header_->layout()->setContentsMargins(20, tight ? 0 : 8, 12, tight ? 0 : 12);
    actions_->layout()->setContentsMargins(20, tight ? 8 : 12, 20, tight ? 8 : 16);
    title_->setText(controller_.editingAnnotation ? QStringLiteral("Edit highlight")
                                                  : QStringLiteral("Add highlight"));
    close_->setEnabled(!saving_);
    const std::optional<QColor> color = highlightColor(category_);
    passage_->setStyleSheet(
        QStringLiteral("QFrame#highlight-selected-passage { background: %1; border-radius: "
                       "12px; border-left: 3px solid %2; }")
            .arg(shell::cssColor(theme_.scheme.surface),
                 shell::cssColor(color.value_or(theme_.dividerColor))));
    for (EditorColorButton *button : std::as_const(colors_)) {
        button->setChecked(button->category() == category_);
        button->setEnabled(!saving_);
    }
    input_->setReadOnly(saving_);
    input_->setEnabled(!saving_);
    error_->setText(controller_.lastError.value_or(QString()));
    error_->setVisible(controller_.lastError.has_value());
    const bool liveAnnotation =
        controller_.selection &&
        controller_.selection->value(QLatin1String("annotation")).isObject();
    delete_->setVisible(controller_.editingAnnotation.has_value() || liveAnnotation);
    delete_->setEnabled(!saving_);
    cancel_->setEnabled(!saving_);
    save_->setText(saving_ ? QStringLiteral("Saving…") : QStringLiteral("Save"));
    save_->setEnabled(!editorBusy());
    arrange();
    rebuildDefinitionColumn();
}

// The columns are arranged again on a later turn: a resize runs inside the layout of the
// window, which must not lose the widgets it is placing.
void AnnotationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleRefresh();
}

// Two columns side by side on a wide editor with a definition to show; else one scrolling
// column with the definition below the note.
void AnnotationPanel::arrange(bool force)
{
    const bool definition = showsDefinitionColumn();
    const bool two = width() >= kTwoColumnWidth && definition;
    if (arranged_ && !force && two == twoColumns_ && definition == arrangedDefinition_)
        return;
    arranged_ = true;
    twoColumns_ = two;
    arrangedDefinition_ = definition;
    noteColumn_->setParent(nullptr);
    definitionColumn_->setParent(nullptr);
    delete bodyContent_;
    bodyContent_ = new QWidget(body_);
    body_->layout()->addWidget(bodyContent_);
    input_->setMinimumHeight(two ? 196 : 100);
    if (two) {
        bodyContent_->setObjectName(QStringLiteral("highlight-editor-columns"));
        auto *row = new QHBoxLayout(bodyContent_);
        row->setContentsMargins(20, 0, 20, 20);
        row->setSpacing(24);
        row->addWidget(verticalScroll(QStringLiteral("highlight-editor-scroll"), noteColumn_), 1);
        row->addWidget(
            verticalScroll(QStringLiteral("highlight-definition-scroll"), definitionColumn_), 1);
    } else {
        auto *row = new QVBoxLayout(bodyContent_);
        row->setContentsMargins(20, 0, 20, 20);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(noteColumn_, 1);
        if (definition) {
            column->addSpacing(24);
            column->addWidget(definitionColumn_);
        }
        row->addWidget(verticalScroll(QStringLiteral("highlight-editor-scroll"), content));
    }
    noteColumn_->show();
    definitionColumn_->setVisible(definition);
    bodyContent_->show();
}

void AnnotationPanel::rebuildDefinitionColumn()
{
    // The edit fields outlive every rebuild: they hold the user's text, and the one being
    // typed into keeps the keyboard.
    QPlainTextEdit *typing = nullptr;
    for (const Field &field : std::as_const(definitionFields_)) {
        if (field.editor->hasFocus())
            typing = field.editor;
        field.editor->setParent(fieldHolder_);
    }
    delete definitionContent_;
    definitionContent_ = new QWidget(definitionColumn_);
    definitionColumn_->layout()->addWidget(definitionContent_);
    auto *column = new QVBoxLayout(definitionContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    addDefinitionContent(column);
    definitionContent_->show();
    if (typing && typing->parentWidget() == definitionContent_)
        typing->setFocus(Qt::OtherFocusReason);
}

void AnnotationPanel::addDefinitionContent(QVBoxLayout *column)
{
    const bool busy = editorBusy();
    bool above = false;
    const auto gap = [&](int space) {
        if (above)
            column->addSpacing(space);
        above = true;
    };
    if (aiAvailable()) {
        const QString label = generatingDefinition() ? kGenerating
                              : loadedDefinition_    ? QStringLiteral("Regenerate AI definition")
                                                     : QStringLiteral("Generate AI definition");
        QPushButton *generate = shell::panelButton(label, QStringLiteral("outlined"));
        generate->setObjectName(QStringLiteral("highlight-definition-generate"));
        generate->setIcon(QIcon(shell::TessikIcon::pixmap(QStringLiteral("Sparkles"), 16,
                                                          theme_.scheme.onSurface, 2.0)));
        generate->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(outlinedRules(theme_)));
        generate->setEnabled(!busy);
        connect(generate, &QPushButton::clicked, this, [this] {
            QJsonObject args{{"category", category_}, {"text", selectedText_}};
            // Other highlights may hold the same passage: the definition is for this one.
            if (annotationId_.isString())
                args.insert(QStringLiteral("annotationId"), annotationId_);
            shell::startAction(controller_,
                               controller_.command(QStringLiteral("ai.definition"), args));
        });
        auto *row = new QHBoxLayout;
        row->addWidget(generate);
        row->addStretch(1);
        column->addLayout(row);
        above = true;
    }
    if (loadedDefinition_ && !twoColumns_) {
        gap(12);
        auto *summary = new QPushButton;
        summary->setObjectName(QStringLiteral("highlight-definition-toggle"));
        summary->setCheckable(true);
        summary->setChecked(definitionExpanded_);
        summary->setAccessibleName(QStringLiteral("Definition"));
        summary->setStyleSheet(
            QStringLiteral("QPushButton#highlight-definition-toggle { background: %1; border: "
                           "1px solid %2; border-radius: 12px; padding: 14px; text-align: left; "
                           "}")
                .arg(shell::cssColor(theme_.scheme.surface), shell::cssColor(theme_.dividerColor)));
        auto *inside = new QVBoxLayout(summary);
        inside->setContentsMargins(14, 14, 14, 14);
        inside->setSpacing(8);
        auto *heading = new QHBoxLayout;
        QLabel *title = shell::plainLabel(QStringLiteral("Definition"));
        shell::applyTextStyle(title, shell::TextRole::TitleMedium, theme_);
        heading->addWidget(title, 1);
        heading->addWidget(new shell::TessikIcon(
            definitionExpanded_ ? QStringLiteral("ChevronUp") : QStringLiteral("ChevronDown"), 18,
            theme_.scheme.onSurface));
        inside->addLayout(heading);
        if (!definitionExpanded_) {
            const Definition edited = editedDefinition();
            auto *line = new shell::ClampedLabel({}, 2);
            shell::applyTextStyle(line, shell::TextRole::BodySmall, theme_);
            line->setFullText(fieldText(edited.value(QLatin1String("partOfSpeech"))) +
                              QStringLiteral(" · ") +
                              fieldText(edited.value(QLatin1String("definition"))));
            line->setObjectName(QStringLiteral("highlight-definition-summary"));
            inside->addWidget(line);
        }
        for (QLabel *label : summary->findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        summary->setMinimumHeight(inside->sizeHint().height());
        connect(summary, &QPushButton::clicked, this, [this] {
            definitionExpanded_ = !definitionExpanded_;
            scheduleRefresh();
        });
        column->addWidget(summary);
    }
    if (loadedDefinition_ && (twoColumns_ || definitionExpanded_)) {
        gap(12);
        if (!editingDefinition_) {
            QPushButton *edit = shell::panelButton(QStringLiteral("Edit"), QStringLiteral("text"));
            edit->setObjectName(QStringLiteral("highlight-definition-edit"));
            edit->setIcon(QIcon(shell::TessikIcon::pixmap(QStringLiteral("Pencil"), 16,
                                                          theme_.scheme.primary, 2.0)));
            edit->setMinimumHeight(44);
            edit->setEnabled(!busy);
            connect(edit, &QPushButton::clicked, this, [this] {
                editingDefinition_ = true;
                scheduleRefresh();
            });
            column->addWidget(new GeneratedDefinitionCard(editedDefinition(), edit, true, theme_));
        } else {
            addEditFields(column);
        }
    }
    if (!definitionError_.isEmpty()) {
        gap(12);
        QLabel *error = errorText(definitionError_, theme_);
        error->setObjectName(QStringLiteral("highlight-definition-error"));
        column->addWidget(error);
    }
    const QJsonValue status = controller_.readerState.value(QLatin1String("definitionStatus"));
    if (status.isString() && !status.toString().isEmpty()) {
        gap(12);
        QLabel *line = smallText(status.toString(), theme_);
        line->setObjectName(QStringLiteral("highlight-definition-status"));
        column->addWidget(line);
    }
}

QString AnnotationPanel::fieldLabel(const QString &key) const
{
    if (key == QLatin1String("partOfSpeech"))
        return QStringLiteral("Part of speech");
    if (key == QLatin1String("translation"))
        return translationLabel(loadedDefinition_.value_or(Definition()));
    if (key == QLatin1String("definition"))
        return QStringLiteral("English definition");
    if (key == QLatin1String("etymology"))
        return QStringLiteral("Etymology");
    return QStringLiteral("Example %1").arg(key.mid(8).toInt() + 1);
}

void AnnotationPanel::addEditFields(QVBoxLayout *column)
{
    auto *heading = new QHBoxLayout;
    QLabel *title = shell::plainLabel(QStringLiteral("Definition"));
    shell::applyTextStyle(title, shell::TextRole::TitleMedium, theme_);
    heading->addWidget(title, 1);
    QPushButton *done = shell::panelButton(QStringLiteral("Done editing"), QStringLiteral("text"));
    done->setObjectName(QStringLiteral("highlight-definition-done"));
    done->setMinimumHeight(44);
    done->setEnabled(!saving_);
    connect(done, &QPushButton::clicked, this, [this] {
        editingDefinition_ = false;
        scheduleRefresh();
    });
    heading->addWidget(done);
    column->addLayout(heading);
    column->addSpacing(12);
    const qsizetype examples = loadedDefinition_->value(QLatin1String("examples")).toArray().size();
    const bool rightToLeft = isRightToLeftLanguage(
        loadedDefinition_->value(QLatin1String("translationLanguage")).toString());
    QWidget *previous = nullptr;
    for (const Field &field : std::as_const(definitionFields_)) {
        if (field.key.startsWith(QLatin1String("example-")) && field.key.mid(8).toInt() >= examples)
            continue;
        QLabel *label = smallText(fieldLabel(field.key), theme_);
        column->addWidget(label);
        column->addSpacing(4);
        field.editor->setParent(definitionContent_);
        field.editor->setEnabled(!editorBusy());
        setDirection(field.editor, field.key == QLatin1String("translation") && rightToLeft
                                       ? Qt::RightToLeft
                                       : Qt::LeftToRight);
        column->addWidget(field.editor);
        field.editor->show();
        if (previous)
            QWidget::setTabOrder(previous, field.editor);
        previous = field.editor;
        column->addSpacing(16);
    }
}

QCoro::Task<> AnnotationPanel::loadDefinition(QPointer<AnnotationPanel> panel, QString text,
                                              QJsonValue annotationId)
{
    app::HalvoController &controller = panel->controller_;
    QJsonObject request;
    request.insert(QStringLiteral("text"), text);
    if (!annotationId.isUndefined() && !annotationId.isNull())
        request.insert(QStringLiteral("annotationId"), annotationId);
    try {
        const QJsonValue reply =
            co_await controller.bridge->command(QStringLiteral("definition.get"), request);
        if (!panel)
            co_return;
        const QJsonValue definition = reply.toObject().value(QLatin1String("definition"));
        if (!panel->loadedDefinition_ && !panel->definitionEdited_ && definition.isObject())
            panel->adoptDefinition(definition.toObject());
    } catch (const std::exception &) {
        if (!panel)
            co_return;
        panel->definitionError_ =
            QStringLiteral("Definition could not be loaded. Close and reopen the highlight to "
                           "retry.");
        panel->scheduleRefresh();
    }
}

QCoro::Task<> AnnotationPanel::save()
{
    return runSave(QPointer<AnnotationPanel>(this));
}

QCoro::Task<> AnnotationPanel::runSave(QPointer<AnnotationPanel> panel)
{
    if (!panel || panel->saving_)
        co_return;
    app::HalvoController &controller = panel->controller_;
    panel->saving_ = true;
    panel->refresh();
    const QString text = panel->selectedText_;
    if (panel->definitionEdited_ && panel->loadedDefinition_) {
        QJsonObject args;
        args.insert(QStringLiteral("text"), text);
        args.insert(QStringLiteral("definition"), panel->editedDefinition());
        const bool saved = co_await controller.command(QStringLiteral("definition.save"), args);
        if (!saved) {
            if (panel) {
                panel->saving_ = false;
                panel->definitionError_ =
                    controller.lastError.value_or(QStringLiteral("Definition could not be saved."));
                panel->refresh();
            }
            co_return;
        }
    }
    if (!panel)
        co_return;
    const std::optional<QJsonValue> definition =
        panel->loadedDefinition_
            ? std::optional<QJsonValue>(panel->definitionEdited_ ? panel->editedDefinition()
                                                                 : *panel->loadedDefinition_)
            : std::nullopt;
    QJsonObject payload;
    QString type;
    if (controller.editingAnnotation) {
        QJsonObject annotation = *controller.editingAnnotation;
        annotation.insert(QStringLiteral("category"), panel->category_);
        annotation.insert(QStringLiteral("note"), typedText(panel->input_));
        if (definition)
            annotation.insert(QStringLiteral("aiDefinition"), *definition);
        annotation.insert(QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch());
        payload.insert(QStringLiteral("annotation"), annotation);
        type = QStringLiteral("annotation.upsert");
    } else {
        payload.insert(QStringLiteral("category"), panel->category_);
        payload.insert(QStringLiteral("note"), typedText(panel->input_));
        if (definition)
            payload.insert(QStringLiteral("aiDefinition"), *definition);
        type = QStringLiteral("selection.highlight");
    }
    const bool saved = co_await controller.command(type, payload);
    if (saved) {
        if (panel && controller.current().topOverlay() == QLatin1String("annotate"))
            co_await controller.back(true);
        shell::startAction(controller, controller.refreshAnnotations());
    }
    if (panel) {
        panel->saving_ = false;
        panel->refresh();
    }
}

} // namespace study
