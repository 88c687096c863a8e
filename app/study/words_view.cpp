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

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <vector>

namespace study {

// A column of rows placed by hand, one under the other. A box layout measures every row again
// whenever one is added, so a list grown page by page costs the square of its length; here a row
// is measured when it is added, when it asks to be (it turned over) or when the width changes.
class AppendedRows : public QWidget
{
public:
    void append(QWidget *row)
    {
        row->setParent(this);
        row->installEventFilter(this);
        index_.insert(row, rows_.size());
        rows_.push_back({row, bottom(), measure(row)});
        place(rows_.back());
        row->show();
        setMinimumHeight(bottom());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            asked_.insert(index_.value(static_cast<QWidget *>(watched)));
            if (!remeasureQueued_)
                QMetaObject::invokeMethod(
                    this, [this] { remeasureAsked(); }, Qt::QueuedConnection);
            remeasureQueued_ = true;
        }
        return QWidget::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (width() == placedWidth_)
            return;
        for (Row &row : rows_)
            row.height = measure(row.widget);
        stack(0);
    }

private:
    struct Row
    {
        QWidget *widget;
        int top;
        int height;
    };

    int measure(QWidget *row) const
    {
        const int forWidth = row->hasHeightForWidth() ? row->heightForWidth(width()) : -1;
        return forWidth >= 0 ? forWidth : row->sizeHint().height();
    }

    int bottom() const { return rows_.empty() ? 0 : rows_.back().top + rows_.back().height; }

    void place(const Row &row) { row.widget->setGeometry(0, row.top, width(), row.height); }

    // Rows below the first one measured again move down or up; the others stay.
    void remeasureAsked()
    {
        remeasureQueued_ = false;
        if (asked_.empty())
            return;
        for (const std::size_t i : asked_)
            rows_[i].height = measure(rows_[i].widget);
        const std::size_t first = *asked_.cbegin();
        asked_.clear();
        stack(first);
    }

    void stack(std::size_t from)
    {
        placedWidth_ = width();
        int top = from == 0 ? 0 : rows_[from - 1].top + rows_[from - 1].height;
        for (std::size_t i = from; i < rows_.size(); ++i) {
            rows_[i].top = top;
            place(rows_[i]);
            top += rows_[i].height;
        }
        setMinimumHeight(bottom());
    }

    std::vector<Row> rows_;
    QHash<QWidget *, std::size_t> index_;
    std::set<std::size_t> asked_;
    int placedWidth_ = -1;
    bool remeasureQueued_ = false;
};

using shell::startAction;

QString countLabel(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

VocabularyEntry::VocabularyEntry(QJsonObject entry, bool expanded, bool narrow,
                                 std::function<void(bool)> onToggled,
                                 const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , entry_(std::move(entry))
    , expanded_(expanded)
    , narrow_(narrow)
    , onToggled_(std::move(onToggled))
    , theme_(theme)
{
    setObjectName(QStringLiteral("word-") + entry_.value(QLatin1String("normalized")).toString());
    build();
}

void VocabularyEntry::build()
{
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    const QJsonObject &entry = entry_;
    const bool expanded = expanded_;
    const bool narrow = narrow_;
    const shell::TessikTheme &theme = theme_;
    const QString normalized = entry.value(QLatin1String("normalized")).toString();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new shell::TapRow([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                expanded_ = !expanded_;
                if (onToggled_)
                    onToggled_(expanded_);
                build();
            },
            Qt::QueuedConnection);
    });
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

// The heading, the study button and the totals, drawn again on every change.
class WordsView::Header : public shell::ControllerPanel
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
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("vocabulary-entries"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        rows_ = new AppendedRows;
        scroll->setWidget(rows_);
        continuous_ = new shell::ContinuousPage(
            controller_.wordsPage, controller_.loading,
            [&controller = controller_](qint64 next) {
                startAction(controller, controller.refreshWords(next));
            },
            scroll);
        continuous_->setObjectName(QStringLiteral("vocabulary-table"));
        body_ = continuous_;
        table_->layout()->addWidget(body_);
    }
    const bool narrow = shell::AppLayout::of(this).compact();
    for (qsizetype i = shownKeys_.size(); i < items.size(); ++i) {
        rows_->append(entryRow(items.at(i).toObject(), narrow));
        rows_->append(shell::panelDivider());
    }
    shownKeys_ = keys;
    continuous_->setPage(controller_.wordsPage, controller_.loading);
}

QWidget *WordsView::entryRow(const QJsonObject &entry, bool narrow)
{
    const QString normalized = entry.value(QLatin1String("normalized")).toString();
    QPointer<WordsView> self(this);
    return new VocabularyEntry(
        entry, expanded_.contains(normalized), narrow,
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
