#include "study/words_view.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/definition_card.h"
#include "study/highlight_category.h"
#include "study/study_labels.h"
#include "ui/app_layout.h"
#include "ui/app_page_heading.h"
#include "ui/continuous_page.h"
#include "ui/fading_tap_row.h"
#include "ui/list_page.h"
#include "ui/panel_motion.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/recycled_rows.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace study {

using shell::startAction;

QString countLabel(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

VocabularyEntry::VocabularyEntry(QJsonObject entry, bool expanded, bool narrow, bool reducedMotion,
                                 std::function<void(bool)> onToggled,
                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , entry_(std::move(entry))
    , expanded_(expanded)
    , narrow_(narrow)
    , onToggled_(std::move(onToggled))
    , theme_(theme)
    , reducedMotion_(reducedMotion)
{
    setObjectName(QStringLiteral("word-") + entry_.value(QLatin1String("normalized")).toString());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildSummary();
    buildDetails();
    row_->setBackground(expanded_ ? openBackground()
                                  : shell::FadingTapRow::transparentOf(openBackground()));
}

QColor VocabularyEntry::openBackground() const
{
    return theme_.brightness() == shell::Brightness::Dark ? QColor::fromRgba(0xFF192229)
                                                          : QColor(Qt::white);
}

void VocabularyEntry::buildSummary()
{
    const QJsonObject &entry = entry_;
    const shell::TessikTheme &theme = theme_;
    const QString normalized = entry.value(QLatin1String("normalized")).toString();
    row_ = new shell::FadingTapRow([this] { toggle(); }, 0, reducedMotion_);
    row_->setObjectName(QStringLiteral("vocabulary-toggle-") + normalized);
    row_->setAccessibleName(entry.value(QLatin1String("term")).toString());
    // The list gives the keyboard to the entry; the row is what acts on it.
    setFocusProxy(row_);
    auto *texts = new QVBoxLayout(row_);
    texts->setContentsMargins(16, 12, 16, 12);
    texts->setSpacing(4);
    auto *termLine = new QHBoxLayout;
    shell::TextStyle termStyle = shell::textStyle(theme, shell::TextRole::TitleLarge);
    termStyle.family = shell::kInterFont;
    termStyle.weight = 600;
    termStyle.size = narrow_ ? 18 : 20;
    termStyle.lineHeight = 1.45;
    termLine->addWidget(spacedLabel(entry.value(QLatin1String("term")).toString(), termStyle, theme,
                                    QStringLiteral("vocabulary-term")),
                        1);
    termLine->addWidget(chevron_ = new QWidget);
    texts->addLayout(termLine);
    const QJsonValue definition = entry.value(QLatin1String("definition"));
    const QString partOfSpeech =
        definition.toObject().value(QLatin1String("partOfSpeech")).toString();
    if (!partOfSpeech.isEmpty())
        texts->addWidget(styledLabel(partOfSpeech,
                                     shell::textStyle(theme, shell::TextRole::BodySmall), theme,
                                     QStringLiteral("vocabulary-part-of-speech")));
    auto *summary = new QHBoxLayout;
    summary->setSpacing(8);
    if (definition.isObject())
        summary->addWidget(new DefinitionSourceBadge(theme));
    QStringList pills;
    pills.append(countLabel(entry.value(QLatin1String("bookCount")).toInteger(),
                            QStringLiteral("book"), QStringLiteral("books")));
    if (!narrow_)
        pills.append(countLabel(entry.value(QLatin1String("occurrenceCount")).toInteger(),
                                QStringLiteral("entry"), QStringLiteral("entries")));
    summary->addWidget(styledLabel(pills.join(QStringLiteral("   ")),
                                   shell::textStyle(theme, shell::TextRole::LabelSmall), theme,
                                   QStringLiteral("vocabulary-counts")),
                       1);
    texts->addLayout(summary);
    for (QWidget *part : row_->findChildren<QWidget *>())
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(row_);
}

void VocabularyEntry::buildDetails()
{
    auto *chevron = new shell::TessikIcon(expanded_ ? QStringLiteral("ChevronDown")
                                                    : QStringLiteral("ChevronRight"),
                                          18, theme_.scheme.onSurfaceVariant);
    chevron->setObjectName(QStringLiteral("vocabulary-chevron"));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    delete row_->layout()->replaceWidget(chevron_, chevron);
    delete chevron_;
    chevron_ = chevron;
    row_->setAccessibleDescription(expanded_ ? QStringLiteral("expanded")
                                             : QStringLiteral("collapsed"));
    delete details_;
    details_ = nullptr;
    if (!expanded_)
        return;
    const shell::TessikTheme &theme = theme_;
    details_ = new QWidget(this);
    auto *more = new QVBoxLayout(details_);
    more->setContentsMargins(16, 8, 16, 12);
    const QJsonValue definition = entry_.value(QLatin1String("definition"));
    if (definition.isObject())
        more->addWidget(new GeneratedDefinitionCard(
            definition.toObject(), GeneratedDefinitionCard::AppStyle{false, false, false}, theme));
    more->addWidget(shell::panelDivider());
    more->addWidget(styledLabel(QStringLiteral("FOUND IN"),
                                shell::textStyle(theme, shell::TextRole::LabelSmall), theme));
    detailsSideBySide_ = booksSideBySide();
    for (const QJsonValue &book : entry_.value(QLatin1String("books")).toArray()) {
        shell::TextStyle title = shell::textStyle(theme, shell::TextRole::BodyMedium);
        title.size = 13;
        title.weight = 500;
        auto *line =
            new QBoxLayout(detailsSideBySide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        line->setSpacing(detailsSideBySide_ ? 12 : 0);
        line->addWidget(styledLabel(book.toObject().value(QLatin1String("title")).toString(), title,
                                    theme, QStringLiteral("vocabulary-book-title")));
        const QString author = book.toObject().value(QLatin1String("author")).toString();
        if (!author.isEmpty()) {
            shell::TextStyle small = shell::textStyle(theme, shell::TextRole::BodySmall);
            small.color = theme.scheme.onSurfaceVariant;
            line->addWidget(
                styledLabel(author, small, theme, QStringLiteral("vocabulary-book-author")));
        }
        if (detailsSideBySide_)
            line->addStretch(1);
        more->addLayout(line);
    }
    layout()->addWidget(details_);
}

bool VocabularyEntry::booksSideBySide() const
{
    return width() >= 600 && !shell::scaledAbove(this, 14, 18);
}

bool VocabularyEntry::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange() && details_ &&
        booksSideBySide() != detailsSideBySide_)
        buildDetails();
    return QWidget::event(event);
}

void VocabularyEntry::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (details_ && booksSideBySide() != detailsSideBySide_) {
        // Later, so that no child is deleted inside its own resize.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (details_ && booksSideBySide() != detailsSideBySide_)
                    buildDetails();
            },
            Qt::QueuedConnection);
    }
}

void VocabularyEntry::toggle()
{
    expanded_ = !expanded_;
    buildDetails();
    row_->fadeBackground(expanded_ ? openBackground()
                                   : shell::FadingTapRow::transparentOf(openBackground()));
    if (onToggled_)
        onToggled_(expanded_);
}

// The heading, the study button and the totals, drawn again on every change.
class WordsView::Header : public shell::ControllerPanel<app::HalvoController>
{
public:
    Header(app::HalvoController &controller, const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
    {
        redraw();
    }

protected:
    void build(QVBoxLayout *column) override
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
        stack->addWidget(styledLabel(QStringLiteral("Words and phrases from the highlight colors "
                                                    "you chose for vocabulary."),
                                     muted, theme_));
        const QJsonObject &page = controller_.wordsPage;
        QPushButton *study =
            shell::panelButton(QStringLiteral("Show as flashcards"), QStringLiteral("outlined"));
        study->setObjectName(QStringLiteral("words-study"));
        study->setIcon(QIcon(
            shell::TessikIcon::pixmap(QStringLiteral("Flashcards"), 20, theme_.scheme.onSurface)));
        study->setMinimumHeight(44);
        study->setEnabled(!page.value(QLatin1String("items")).toArray().isEmpty());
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
        const qint64 total = shell::listPageInteger(page, QStringLiteral("total")).value_or(0);
        totals->addWidget(styledLabel(QStringLiteral("Top %1 vocabulary entries").arg(total),
                                      shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_,
                                      QStringLiteral("words-total")));
        for (const QJsonValue &name : page.value(QLatin1String("colors")).toArray()) {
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
    }
};

WordsView::WordsView(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , reducedMotion_(shell::animationsDisabled())
    , table_(new QWidget(this))
{
    setObjectName(QStringLiteral("words-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Header(controller_, theme_));
    const int margin = qRound(shell::AppLayout::of(this).margin());
    auto *tableLayout = new QVBoxLayout(table_);
    tableLayout->setContentsMargins(margin, 0, margin, margin);
    column->addWidget(table_, 1);
    connect(&controller_, &app::HalvoController::changed, this, &WordsView::scheduleRefresh);
    refresh();
}

void WordsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (rows_ && narrowRows_ && *narrowRows_ != shell::AppLayout::of(this).compact())
        rows_->remakeRows();
}

void WordsView::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshQueued_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void WordsView::refresh()
{
    const QJsonArray items = controller_.wordsPage.value(QLatin1String("items")).toArray();
    if (items.isEmpty() && !controller_.loading)
        showEmpty(controller_.wordsPage.value(QLatin1String("colors")).toArray().isEmpty());
    else
        showEntries(items);
}

void WordsView::showEmpty(bool noColors)
{
    if (emptyShown_ == noColors)
        return;
    delete body_;
    rows_ = nullptr;
    continuous_ = nullptr;
    shownKeys_.clear();
    emptyShown_ = noColors;
    auto *empty = new shell::TessikEmptyState(
        noColors ? QStringLiteral("Choose your vocabulary colors")
                 : QStringLiteral("No vocabulary entries yet"),
        noColors ? QStringLiteral("Open Settings to choose which highlight colors belong in Words.")
                 : QStringLiteral("Highlights in your selected colors will appear here."),
        theme_);
    empty->setObjectName(QStringLiteral("vocabulary-table"));
    body_ = empty;
    table_->layout()->addWidget(body_);
}

void WordsView::showEntries(const QJsonArray &items)
{
    QStringList keys;
    keys.reserve(items.size());
    for (const QJsonValue &item : items)
        keys.append(item.toObject().value(QLatin1String("normalized")).toString());
    const bool continues = continuous_ && keys.size() >= shownKeys_.size() &&
                           std::equal(shownKeys_.cbegin(), shownKeys_.cend(), keys.cbegin());
    if (!continues) {
        delete body_;
        emptyShown_.reset();
        shownKeys_.clear();
        rows_ = new shell::RecycledRows([this](qsizetype index) { return entryRow(index); });
        rows_->setObjectName(QStringLiteral("vocabulary-entries"));
        rows_->setFrameShape(QFrame::NoFrame);
        rows_->setDividerColor(theme_.dividerColor);
        continuous_ = new shell::ContinuousPage(
            controller_.wordsPage, controller_.loading,
            [&controller = controller_](qint64 next) {
                startAction(controller, controller.refreshWords(next));
            },
            rows_);
        continuous_->setObjectName(QStringLiteral("vocabulary-table"));
        body_ = continuous_;
        table_->layout()->addWidget(body_);
    }
    // The same entries read again (a reload of a one-page list) may carry new counts or a new
    // definition: the rows in view are made again from them.
    const bool reread = continues && items.size() == shownKeys_.size() && items != items_;
    items_ = items;
    if (reread)
        rows_->remakeRows();
    rows_->appendRows(items.size() - shownKeys_.size());
    shownKeys_ = keys;
    continuous_->setPage(controller_.wordsPage, controller_.loading);
}

QWidget *WordsView::entryRow(qsizetype index)
{
    const QJsonObject entry = items_.at(index).toObject();
    const QString normalized = entry.value(QLatin1String("normalized")).toString();
    QPointer<WordsView> self(this);
    narrowRows_ = shell::AppLayout::of(this).compact();
    return new VocabularyEntry(
        entry, expanded_.contains(normalized), *narrowRows_, reducedMotion_,
        [self, normalized](bool open) {
            if (!self)
                return;
            if (open)
                self->expanded_.insert(normalized);
            else
                self->expanded_.remove(normalized);
        },
        theme_);
}

} // namespace study
