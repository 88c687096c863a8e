#include "words_view.h"

#include "app_layout.h"
#include "app_page_heading.h"
#include "continuous_page.h"
#include "controller_action.h"
#include "definition_card.h"
#include "halvo_controller.h"
#include "highlight_category.h"
#include "list_page.h"
#include "panel_rows.h"
#include "plain_text.h"
#include "study_labels.h"
#include "tap_row.h"
#include "tessik_empty_state.h"
#include "tessik_icon.h"
#include "theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace study {

using shell::startAction;

QString countLabel(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

VocabularyEntry::VocabularyEntry(QJsonObject entry, bool expanded, bool narrow,
                                 std::function<void(bool)> onToggled,
                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
{
    const QString normalized = entry.value(QLatin1String("normalized")).toString();
    setObjectName(QStringLiteral("word-") + normalized);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new shell::TapRow([onToggled, expanded] { onToggled(!expanded); });
    row->setObjectName(QStringLiteral("vocabulary-toggle-") + normalized);
    row->setAccessibleName(entry.value(QLatin1String("term")).toString());
    row->setAccessibleDescription(expanded ? QStringLiteral("expanded")
                                           : QStringLiteral("collapsed"));
    if (expanded) {
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("background:%1;")
                               .arg(shell::cssColor(theme.brightness() == shell::Brightness::Dark
                                                        ? QColor::fromRgba(0xFF192229)
                                                        : QColor(Qt::white))));
    }
    auto *texts = new QVBoxLayout(row);
    texts->setContentsMargins(16, 12, 16, 12);
    texts->setSpacing(4);
    auto *termLine = new QHBoxLayout;
    shell::TextStyle termStyle = shell::textStyle(theme, shell::TextRole::TitleLarge);
    termStyle.family = shell::kInterFont;
    termStyle.weight = 600;
    termStyle.size = narrow ? 18 : 20;
    termStyle.lineHeight = 1.45;
    termLine->addWidget(styledLabel(entry.value(QLatin1String("term")).toString(), termStyle, theme,
                                    QStringLiteral("vocabulary-term")),
                        1);
    termLine->addWidget(new shell::TessikIcon(expanded ? QStringLiteral("ChevronDown")
                                                       : QStringLiteral("ChevronRight"),
                                              18, theme.scheme.onSurfaceVariant));
    texts->addLayout(termLine);
    const QJsonObject definition = entry.value(QLatin1String("definition")).toObject();
    const QString partOfSpeech = definition.value(QLatin1String("partOfSpeech")).toString();
    if (!partOfSpeech.isEmpty())
        texts->addWidget(styledLabel(partOfSpeech,
                                     shell::textStyle(theme, shell::TextRole::BodySmall), theme,
                                     QStringLiteral("vocabulary-part-of-speech")));
    QStringList pills;
    pills.append(countLabel(entry.value(QLatin1String("bookCount")).toInteger(),
                            QStringLiteral("book"), QStringLiteral("books")));
    if (!narrow)
        pills.append(countLabel(entry.value(QLatin1String("occurrenceCount")).toInteger(),
                                QStringLiteral("entry"), QStringLiteral("entries")));
    texts->addWidget(styledLabel(pills.join(QStringLiteral("   ")),
                                 shell::textStyle(theme, shell::TextRole::LabelSmall), theme,
                                 QStringLiteral("vocabulary-counts")));
    for (QWidget *part : row->findChildren<QWidget *>())
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(row);
    if (!expanded)
        return;
    auto *details = new QWidget(this);
    auto *more = new QVBoxLayout(details);
    more->setContentsMargins(16, 8, 16, 12);
    if (!definition.isEmpty())
        more->addWidget(new GeneratedDefinitionCard(definition, nullptr, false, theme));
    more->addWidget(shell::panelDivider());
    more->addWidget(styledLabel(QStringLiteral("FOUND IN"),
                                shell::textStyle(theme, shell::TextRole::LabelSmall), theme));
    for (const QJsonValue &book : entry.value(QLatin1String("books")).toArray()) {
        shell::TextStyle title = shell::textStyle(theme, shell::TextRole::BodyMedium);
        title.size = 13;
        title.weight = 500;
        more->addWidget(styledLabel(book.toObject().value(QLatin1String("title")).toString(), title,
                                    theme, QStringLiteral("vocabulary-book-title")));
        const QString author = book.toObject().value(QLatin1String("author")).toString();
        if (!author.isEmpty()) {
            shell::TextStyle small = shell::textStyle(theme, shell::TextRole::BodySmall);
            small.color = theme.scheme.onSurfaceVariant;
            more->addWidget(
                styledLabel(author, small, theme, QStringLiteral("vocabulary-book-author")));
        }
    }
    column->addWidget(details);
}

WordsView::WordsView(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("words-view"));
    redraw();
}

void WordsView::build(QVBoxLayout *column)
{
    const shell::AppLayout layout = shell::AppLayout::of(this);
    const int margin = qRound(layout.margin());
    auto *header = new QWidget;
    auto *stack = new QVBoxLayout(header);
    stack->setContentsMargins(margin, 0, margin, 12);
    stack->setSpacing(8);
    stack->addWidget(new shell::AppPageHeading(QStringLiteral("Vocabulary"), theme_));
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    muted.color = theme_.scheme.onSurfaceVariant;
    stack->addWidget(styledLabel(
        QStringLiteral("Words and phrases from the highlight colors you chose for vocabulary."),
        muted, theme_));
    const QJsonArray items = controller_.wordsPage.value(QLatin1String("items")).toArray();
    QPushButton *study =
        shell::panelButton(QStringLiteral("Show as flashcards"), QStringLiteral("outlined"));
    study->setObjectName(QStringLiteral("words-study"));
    study->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("Flashcards"), 20, theme_.scheme.onSurface)));
    study->setMinimumHeight(44);
    study->setEnabled(!items.isEmpty());
    connect(study, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, controller.overlay(QStringLiteral("flashcards")));
    });
    if (layout.compact())
        stack->addWidget(study);
    else
        stack->addWidget(study, 0, Qt::AlignLeft);
    stack->addWidget(shell::panelDivider());
    auto *totals = new QHBoxLayout;
    totals->setSpacing(6);
    const qint64 total =
        shell::listPageInteger(controller_.wordsPage, QStringLiteral("total")).value_or(0);
    totals->addWidget(styledLabel(QStringLiteral("Top %1 vocabulary entries").arg(total),
                                  shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_,
                                  QStringLiteral("words-total")));
    for (const QJsonValue &name : controller_.wordsPage.value(QLatin1String("colors")).toArray()) {
        auto *dot =
            new shell::TessikIcon(QStringLiteral("Circle"), 8,
                                  highlightColor(name.toString()).value_or(theme_.icons.color));
        dot->setToolTip(shell::plainToolTip(name.toString()));
        dot->setObjectName(QStringLiteral("words-color-") + name.toString());
        totals->addWidget(dot);
    }
    totals->addStretch(1);
    stack->addLayout(totals);
    column->addWidget(header);
    auto *table = buildTable();
    auto *framed = new QWidget;
    auto *frameLayout = new QVBoxLayout(framed);
    frameLayout->setContentsMargins(margin, 0, margin, margin);
    frameLayout->addWidget(table);
    column->addWidget(framed, 1);
}

QWidget *WordsView::buildTable()
{
    const QJsonArray items = controller_.wordsPage.value(QLatin1String("items")).toArray();
    if (items.isEmpty() && !controller_.loading) {
        const bool noColors =
            controller_.wordsPage.value(QLatin1String("colors")).toArray().isEmpty();
        auto *empty = new shell::TessikEmptyState(
            noColors ? QStringLiteral("Choose your vocabulary colors")
                     : QStringLiteral("No vocabulary entries yet"),
            noColors ? QStringLiteral("Open Settings to choose which highlight colors belong in "
                                      "Words.")
                     : QStringLiteral("Highlights in your selected colors will appear here."),
            theme_);
        empty->setObjectName(QStringLiteral("vocabulary-table"));
        return empty;
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("vocabulary-entries"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const bool narrow = shell::AppLayout::of(this).compact();
    QPointer<WordsView> self(this);
    for (const QJsonValue &item : items) {
        const QJsonObject entry = item.toObject();
        const QString normalized = entry.value(QLatin1String("normalized")).toString();
        rows->addWidget(new VocabularyEntry(
            entry, expanded_.contains(normalized), narrow,
            [self, normalized](bool open) {
                if (!self)
                    return;
                if (open)
                    self->expanded_.insert(normalized);
                else
                    self->expanded_.remove(normalized);
                QMetaObject::invokeMethod(self, &WordsView::redraw, Qt::QueuedConnection);
            },
            theme_));
        rows->addWidget(shell::panelDivider());
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) { scroll_ = value; });
    if (scroll_ > 0) {
        QPointer<QScrollBar> target(bar);
        const int kept = scroll_;
        QMetaObject::invokeMethod(
            bar,
            [target, kept] {
                if (target)
                    target->setValue(kept);
            },
            Qt::QueuedConnection);
    }
    auto *page = new shell::ContinuousPage(
        controller_.wordsPage, controller_.loading,
        [&controller = controller_](qint64 next) {
            startAction(controller, controller.refreshWords(next));
        },
        scroll);
    page->setObjectName(QStringLiteral("vocabulary-table"));
    return page;
}

} // namespace study
