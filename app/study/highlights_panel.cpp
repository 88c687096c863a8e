#include "study/highlights_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/reader_bridge.h"
#include "ui/clamped_label.h"
#include "ui/field_decoration.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/recycled_rows.h"
#include "ui/rounded_box.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace study {

namespace {

constexpr int kTight = 300;
constexpr int kShort = 450;

QLabel *sizedText(const QString &text, qreal size, const shell::TessikTheme &theme,
                  shell::TextRole role = shell::TextRole::BodySmall, int weight = 0)
{
    QLabel *label = shell::plainLabel(text);
    shell::TextStyle style = shell::textStyle(theme, role);
    style.size = size;
    if (weight)
        style.weight = weight;
    shell::applyTextStyle(label, style, theme);
    return label;
}

// A text cut after `lines` lines with an ellipsis.
QLabel *clampedText(const QString &text, int lines, qreal size, const shell::TessikTheme &theme,
                    shell::TextRole role = shell::TextRole::BodySmall)
{
    auto *label = new shell::ClampedLabel(text, lines);
    shell::TextStyle style = shell::textStyle(theme, role);
    style.size = size;
    shell::applyTextStyle(label, style, theme);
    label->setFullText(text);
    return label;
}

QPixmap chipDot(const QColor &color, bool checked)
{
    QPixmap dot(28, 28);
    dot.setDevicePixelRatio(2.0);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 14, 14));
    if (checked) {
        const QPixmap check =
            shell::TessikIcon::pixmap(QStringLiteral("Check"), 10, checkMarkColor(color), 2.0);
        painter.drawPixmap(QRectF(2, 2, 10, 10), check, check.rect());
    }
    return dot;
}

// A card that opens its passage when tapped anywhere but on its buttons.
class HighlightCard : public shell::RoundedBox
{
public:
    HighlightCard(std::function<void()> open, const shell::TessikTheme &theme)
        : RoundedBox(12, theme.scheme.surface, theme.dividerColor)
        , open_(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (pressed_ && rect().contains(event->position().toPoint()))
            open_();
        pressed_ = false;
    }

private:
    std::function<void()> open_;
    bool pressed_ = false;
};

} // namespace

QList<QJsonObject> filterHighlights(const QList<QJsonObject> &highlights, const QString &category,
                                    const QString &query)
{
    HighlightSearch search;
    search.index(highlights);
    return search.filter(category, query);
}

void HighlightSearch::index(const QList<QJsonObject> &highlights)
{
    // Lists that share their data are the same list: nothing to make again.
    if (highlights_.size() == highlights.size() && highlights_.isSharedWith(highlights))
        return;
    highlights_ = highlights;
    haystacks_.clear();
    haystacks_.reserve(highlights_.size());
    for (const QJsonObject &highlight : std::as_const(highlights_))
        haystacks_.append((highlight.value(QLatin1String("exactText")).toString() +
                           QLatin1Char(' ') + annotationNote(highlight))
                              .toLower());
}

QList<QJsonObject> HighlightSearch::filter(const QString &category, const QString &query) const
{
    const QString needle = query.trimmed().toLower();
    QList<QJsonObject> passed;
    for (qsizetype i = 0; i < highlights_.size(); ++i) {
        const QJsonObject &highlight = highlights_.at(i);
        if (!category.isEmpty() && highlight.value(QLatin1String("category")) != category)
            continue;
        if (!needle.isEmpty() && !haystacks_.at(i).contains(needle))
            continue;
        passed.append(highlight);
    }
    return passed;
}

QString highlightLocationLabel(const QJsonObject &highlight, bool pdf,
                               const QJsonArray &tableOfContents)
{
    const QJsonValue blockId =
        highlight.value(QLatin1String("start")).toObject().value(QLatin1String("blockId"));
    const QString block = blockId.toString();
    if (pdf && blockId.isString()) {
        static const QRegularExpression page(QStringLiteral("^pdf-page-(\\d+)$"));
        const QRegularExpressionMatch match = page.match(block);
        if (match.hasMatch())
            return QStringLiteral("Page ") + match.captured(1);
    }
    if (blockId.isString()) {
        for (const QJsonValue &entry : tableOfContents) {
            if (entry.toObject().value(QLatin1String("id")) == blockId)
                return entry.toObject().value(QLatin1String("title")).toString();
        }
    }
    return QStringLiteral("Saved passage");
}

HighlightsPanel::HighlightsPanel(app::HalvoController &controller, const shell::TessikTheme &theme,
                                 QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("highlights-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panel takes the height it is given; the layout follows that height, not the reverse.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("reader-highlights-search"));
    shell::FieldDecoration decoration = shell::inputDecoration(theme_);
    decoration.hint = QStringLiteral("Search highlights");
    decoration.iconName = QStringLiteral("Search");
    decoration.iconSize = 18;
    decoration.radius = 10;
    decoration.enabledBorder = theme_.dividerColor;
    shell::applyFieldDecoration(search_, decoration);
    QFont font = search_->font();
    font.setPixelSize(13);
    search_->setFont(font);
    connect(search_, &QLineEdit::textChanged, this, &HighlightsPanel::filterChanged);
    connect(&controller_, &app::HalvoController::changed, this, &HighlightsPanel::scheduleRefresh);
    refresh();
}

QList<QJsonObject> HighlightsPanel::searchedHighlights()
{
    searchIndex_.index(controller_.highlights);
    return searchIndex_.filter(categoryFilter_, search_->text());
}

qint64 HighlightsPanel::shownTotal() const
{
    return controller_.highlightsLoading ? controller_.highlightsTotal
                                         : controller_.highlights.size();
}

bool HighlightsPanel::countsKnown() const
{
    return !controller_.highlightsLoading || !controller_.highlights.isEmpty() ||
           controller_.highlightsTotal > 0;
}

bool HighlightsPanel::isFiltered() const
{
    return !categoryFilter_.isEmpty() || !search_->text().trimmed().isEmpty();
}

void HighlightsPanel::filterChanged()
{
    toTop_ = true;
    scheduleRefresh();
}

void HighlightsPanel::chooseCategory(const QString &category)
{
    categoryFilter_ = category;
    filterChanged();
}

void HighlightsPanel::scheduleRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // Later, so that a chip or card is not rebuilt under its own signal.
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

// Only a height that changes the frame rebuilds it; the cards follow the width themselves.
void HighlightsPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool tight = height() > 0 && height() < kTight;
    const bool isShort = height() > 0 && height() < kShort;
    if ((tight ? 1 : 0) + (isShort ? 2 : 0) != builtFrame_)
        scheduleRefresh();
}

void HighlightsPanel::refresh()
{
    const bool tight = height() > 0 && height() < kTight;
    const bool isShort = height() > 0 && height() < kShort;
    if ((tight ? 1 : 0) + (isShort ? 2 : 0) != builtFrame_)
        buildFrame(tight, isShort);
    const QList<QJsonObject> visible = searchedHighlights();
    buildTop(tight, visible.size());
    showList(visible);
    toTop_ = false;
}

void HighlightsPanel::buildFrame(bool tight, bool isShort)
{
    builtFrame_ = (tight ? 1 : 0) + (isShort ? 2 : 0);
    search_->setParent(this);
    search_->hide();
    top_ = nullptr;
    builtTop_.reset();
    summary_ = nullptr;
    body_ = nullptr;
    rows_ = nullptr;
    shown_.clear();
    delete content_;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    top_ = new QWidget;
    top_->setLayout(new QVBoxLayout);
    top_->layout()->setContentsMargins(0, 0, 0, 0);
    top_->layout()->setSpacing(0);
    column->addWidget(top_);
    listArea_ = new QVBoxLayout;
    listArea_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(listArea_, 1);
    if (!isShort) {
        column->addWidget(shell::panelDivider());
        auto *footer = new QWidget;
        footer->setObjectName(QStringLiteral("reader-highlights-footer"));
        auto *footerLayout = new QVBoxLayout(footer);
        footerLayout->setContentsMargins(20, 12, 20, 16);
        footerLayout->addWidget(
            sizedText(QStringLiteral("Tap a highlight to open its passage."), 11, theme_));
        column->addWidget(footer);
    }
    content_->show();
}

HighlightsPanel::TopState HighlightsPanel::topState(bool tight) const
{
    const std::optional<QJsonObject> book = controller_.book();
    return {tight,
            controller_.highlightsLoading,
            countsKnown(),
            shownTotal(),
            controller_.annotationColorCounts(),
            categoryFilter_,
            controller_.lastError,
            controller_.mutating,
            book ? book->value(QLatin1String("title")).toString() : QString()};
}

// The header, the filters and the counts: a few widgets, drawn afresh when what they show
// changes; a search only changes the count of results.
void HighlightsPanel::buildTop(bool tight, qsizetype visibleCount)
{
    TopState state = topState(tight);
    if (builtTop_ == state) {
        if (summary_)
            summary_->setText(summaryText(visibleCount));
        return;
    }
    builtTop_ = std::move(state);
    const bool focused = search_->hasFocus();
    search_->setParent(this);
    search_->hide();
    summary_ = nullptr;
    QLayout *column = top_->layout();
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!tight) {
        column->addWidget(buildHeader());
        column->addWidget(shell::panelDivider());
    }
    column->addWidget(buildControls(tight, visibleCount));
    if (controller_.highlightsLoading) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("reader-highlights-loading"));
        progress->setRange(0, 0);
        progress->setFixedHeight(2);
        progress->setTextVisible(false);
        column->addWidget(progress);
    }
    if (focused)
        search_->setFocus(Qt::OtherFocusReason);
}

void HighlightsPanel::showList(const QList<QJsonObject> &visible)
{
    if (visible.isEmpty()) {
        shown_.clear();
        rows_ = nullptr;
        replaceBody(buildEmpty());
        return;
    }
    if (rows_ && !toTop_) {
        if (visible == shown_)
            return;
        // A further page of a load: the cards made stay.
        if (visible.size() > shown_.size() &&
            std::equal(shown_.cbegin(), shown_.cend(), visible.cbegin())) {
            const qsizetype added = visible.size() - shown_.size();
            shown_ = visible;
            rows_->appendRows(added);
            return;
        }
        // The same highlights with one changed: the cards in view are made again.
        const auto sameId = [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QLatin1String("id")) == b.value(QLatin1String("id"));
        };
        if (visible.size() == shown_.size() &&
            std::equal(shown_.cbegin(), shown_.cend(), visible.cbegin(), sameId)) {
            shown_ = visible;
            rows_->remakeRows();
            return;
        }
    }
    const int position = rows_ && !toTop_ ? rows_->verticalScrollBar()->value() : 0;
    shown_ = visible;
    if (rows_) {
        // Other highlights in the same list: no new list, only the rows in view are made.
        rows_->resetRows(shown_.size());
        if (position > 0)
            rows_->verticalScrollBar()->setValue(position);
        return;
    }
    rows_ = new shell::RecycledRows([this](qsizetype index) { return buildRow(index); });
    rows_->setObjectName(QStringLiteral("reader-highlights-list"));
    rows_->setFrameShape(QFrame::NoFrame);
    replaceBody(rows_);
    rows_->appendRows(shown_.size());
}

void HighlightsPanel::replaceBody(QWidget *body)
{
    delete body_;
    body_ = body;
    listArea_->addWidget(body_);
}

QWidget *HighlightsPanel::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("reader-highlights-header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(20, 14, 12, 12);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    QLabel *title =
        sizedText(QStringLiteral("Highlights"), 24, theme_, shell::TextRole::TitleLarge, 600);
    row->addWidget(title, 1);
    QToolButton *close = shell::iconButton(
        QStringLiteral("X"), 20, QStringLiteral("Close highlights"), theme_.scheme.onSurface);
    close->setObjectName(QStringLiteral("reader-highlights-close"));
    shell::setIconButtonSide(close, 44);
    connect(close, &QToolButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    row->addWidget(close);
    column->addLayout(row);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    const std::optional<QJsonObject> book = controller_.book();
    QLabel *bookTitle =
        sizedText(book ? book->value(QLatin1String("title")).toString() : QString(), 13, theme_);
    bookTitle->setObjectName(QStringLiteral("reader-highlights-book"));
    bookTitle->setMinimumWidth(0);
    bookTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(bookTitle, 1);
    const qint64 total = shownTotal();
    QLabel *count = sizedText(
        countsKnown() ? QStringLiteral("%1 %2").arg(total).arg(
                            total == 1 ? QStringLiteral("highlight") : QStringLiteral("highlights"))
                      : QString(),
        12, theme_);
    count->setObjectName(QStringLiteral("reader-highlights-count"));
    line->addWidget(count);
    column->addLayout(line);
    return header;
}

QWidget *HighlightsPanel::exportButton()
{
    const QHash<QString, qint64> counts = controller_.annotationColorCounts();
    const qint64 count =
        categoryFilter_.isEmpty() ? shownTotal() : counts.value(categoryFilter_, 0);
    auto *button = shell::panelButton(QStringLiteral("Export"), QStringLiteral("outlined"));
    button->setObjectName(QStringLiteral("reader-highlights-export"));
    button->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("Download"), 16, theme_.scheme.onSurface, 2.0)));
    button->setMinimumHeight(44);
    button->setToolTip(
        categoryFilter_.isEmpty()
            ? QStringLiteral("Export all %1 highlights").arg(count)
            : QStringLiteral("Export %1 %2 highlights").arg(count).arg(categoryFilter_));
    button->setEnabled(count != 0 && !controller_.mutating);
    connect(button, &QPushButton::clicked, this, [this] {
        const std::optional<QJsonObject> book = controller_.book();
        QJsonObject args{{"bookId", book ? book->value(QLatin1String("id")) : QJsonValue()},
                         {"category", categoryFilter_}};
        shell::startAction(controller_,
                           controller_.appMutation(QStringLiteral("app.highlights.export"), args));
    });
    return button;
}

QWidget *HighlightsPanel::buildControls(bool tight, qsizetype visibleCount)
{
    auto *controls = new QWidget;
    controls->setObjectName(QStringLiteral("reader-highlights-controls"));
    auto *column = new QVBoxLayout(controls);
    column->setContentsMargins(20, tight ? 8 : 16, 20, tight ? 8 : 12);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    search_->setParent(controls);
    row->addWidget(search_, 1);
    search_->show();
    if (tight) {
        QToolButton *close = shell::iconButton(
            QStringLiteral("X"), 20, QStringLiteral("Close highlights"), theme_.scheme.onSurface);
        close->setObjectName(QStringLiteral("reader-highlights-close"));
        shell::setIconButtonSide(close, 44);
        connect(close, &QToolButton::clicked, this,
                [this] { shell::startAction(controller_, controller_.back()); });
        row->addWidget(close);
    } else {
        row->addWidget(exportButton());
    }
    column->addLayout(row);
    if (!tight) {
        column->addSpacing(16);
        column->addWidget(buildChips());
        column->addSpacing(12);
        summary_ = sizedText(summaryText(visibleCount), 11, theme_);
        summary_->setObjectName(QStringLiteral("reader-highlights-summary"));
        column->addWidget(summary_);
    }
    if (controller_.lastError) {
        column->addSpacing(8);
        QLabel *error = sizedText(*controller_.lastError, 12, theme_);
        error->setObjectName(QStringLiteral("reader-highlights-error"));
        error->setWordWrap(true);
        shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodySmall);
        style.size = 12;
        style.color = theme_.scheme.error;
        shell::applyTextStyle(error, style, theme_);
        column->addWidget(error);
    }
    return controls;
}

QString HighlightsPanel::summaryText(qsizetype visibleCount) const
{
    return isFiltered() ? QStringLiteral("%1 results · In reading order").arg(visibleCount)
                        : QStringLiteral("In reading order");
}

QWidget *HighlightsPanel::buildChips()
{
    auto *chips = new QWidget;
    auto *row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QHash<QString, qint64> counts = controller_.annotationColorCounts();
    const auto addChip = [&](const QString &name) {
        const bool all = name.isEmpty();
        const bool selected = categoryFilter_ == name;
        const qint64 count = all ? shownTotal() : counts.value(name, 0);
        const QColor color = all ? theme_.scheme.primary : highlightColor(name).value_or(Qt::gray);
        const QString label = all ? QStringLiteral("All colors") : highlightSingularLabel(name);
        auto *chip = new QToolButton;
        chip->setObjectName(QStringLiteral("reader-highlight-filter-") +
                            (all ? QStringLiteral("all") : name));
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setToolTip(label);
        const bool known = countsKnown();
        chip->setAccessibleName(known ? QStringLiteral("%1, %2 highlights").arg(label).arg(count)
                                      : label);
        chip->setToolButtonStyle(all ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        const QString shownCount = known ? QString::number(count) : QString();
        chip->setText(all ? QStringLiteral("All  %1").arg(shownCount).trimmed() : shownCount);
        if (!all) {
            chip->setIcon(QIcon(chipDot(color, selected)));
            chip->setIconSize(QSize(14, 14));
        }
        QColor fill = color;
        fill.setAlphaF(0.14);
        const QColor rest = theme_.scheme.surfaceContainer.isValid()
                                ? theme_.scheme.surfaceContainer
                                : theme_.scheme.surface;
        chip->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; color: %2; border: %3px solid %4; "
                           "border-radius: 10px; padding: 0 7px; min-height: 44px; "
                           "min-width: %5px; }")
                .arg(shell::cssColor(selected ? fill : rest),
                     shell::cssColor(theme_.scheme.onSurface))
                .arg(selected ? 2 : 1)
                .arg(shell::cssColor(selected ? color : QColor(Qt::transparent)))
                .arg(all ? 40 : 30));
        connect(chip, &QToolButton::clicked, this, [this, name] { chooseCategory(name); });
        row->addWidget(chip);
    };
    addChip(QString());
    for (const HighlightCategory &category : highlightCategories())
        addChip(category);
    row->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("reader-highlights-chips"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A shown scroll bar takes its height from the chips, whatever size it is given; hidden,
    // it still scrolls the row sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(48);
    scroll->setWidget(chips);
    return scroll;
}

QWidget *HighlightsPanel::buildEmpty()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("reader-highlights-empty"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(20, 20, 20, 20);
    const bool filtered = isFiltered();
    const QString title = controller_.highlightsLoading ? QStringLiteral("Loading highlights…")
                          : filtered                    ? QStringLiteral("No matching highlights")
                                                        : QStringLiteral("No highlights yet");
    column->addWidget(new shell::TessikEmptyState(
        title,
        filtered ? QStringLiteral("Try another search or color.")
                 : QStringLiteral("Select text in the book to save a highlight or note."),
        theme_));
    if (filtered) {
        QPushButton *clear =
            shell::panelButton(QStringLiteral("Clear filters"), QStringLiteral("text"));
        clear->setObjectName(QStringLiteral("reader-highlights-clear"));
        connect(clear, &QPushButton::clicked, this, [this] {
            categoryFilter_.clear();
            search_->clear();
            filterChanged();
        });
        column->addWidget(clear, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return empty;
}

// A card with the list's side margins and the gap under it.
QWidget *HighlightsPanel::buildRow(qsizetype index)
{
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(20, 0, 20, 12);
    column->addWidget(buildCard(shown_.at(index)));
    return row;
}

QWidget *HighlightsPanel::buildCard(const QJsonObject &highlight)
{
    const QString id = highlight.value(QLatin1String("id")).toVariant().toString();
    auto *card = new HighlightCard(
        [this, highlight] { shell::startAction(controller_, openPassage(highlight)); }, theme_);
    card->setObjectName(QStringLiteral("reader-highlight-card-") + id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 8, 8, 8);
    column->setSpacing(0);

    const HighlightCategory category = annotationCategory(highlight);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *dot = new shell::TessikIcon(QStringLiteral("Circle"), 8,
                                      highlightColor(category).value_or(Qt::gray));
    dot->setAccessibleName(category + QStringLiteral(" highlight"));
    top->addWidget(dot);
    QLabel *location =
        clampedText(highlightLocationLabel(highlight, controller_.isPdf(),
                                           controller_.readerState.value(QLatin1String("book"))
                                               .toObject()
                                               .value(QLatin1String("tableOfContents"))
                                               .toArray()),
                    1, 11, theme_);
    location->setObjectName(QStringLiteral("reader-highlight-location"));
    top->addWidget(location, 1);
    QToolButton *actions =
        shell::iconButton(QStringLiteral("Ellipsis"), 20, QStringLiteral("More highlight actions"),
                          theme_.scheme.onSurface);
    actions->setObjectName(QStringLiteral("reader-highlight-actions-") + id);
    shell::setIconButtonSide(actions, 44);
    connect(actions, &QToolButton::clicked, this, [this, highlight] {
        controller_.editingAnnotation = highlight;
        shell::startAction(controller_, controller_.overlay(QStringLiteral("highlight-actions")));
    });
    top->addWidget(actions);
    column->addLayout(top);

    QLabel *passage = clampedText(highlight.value(QLatin1String("exactText")).toString(), 3, 15,
                                  theme_, shell::TextRole::BodyMedium);
    passage->setObjectName(QStringLiteral("reader-highlight-passage"));
    passage->setContentsMargins(0, 0, 6, 0);
    column->addWidget(passage);
    const QString note = annotationNote(highlight);
    if (!note.isEmpty()) {
        column->addSpacing(12);
        auto *box = new shell::RoundedBox(8, theme_.scheme.surfaceContainer.isValid()
                                                 ? theme_.scheme.surfaceContainer
                                                 : theme_.scheme.surface);
        box->setObjectName(QStringLiteral("reader-highlight-note"));
        auto *inside = new QVBoxLayout(box);
        inside->setContentsMargins(10, 10, 10, 10);
        inside->setSpacing(4);
        inside->addWidget(
            sizedText(QStringLiteral("Your note"), 10, theme_, shell::TextRole::BodySmall, 600));
        QLabel *noteText = clampedText(note, 3, 12, theme_, shell::TextRole::BodyMedium);
        noteText->setObjectName(QStringLiteral("reader-highlight-note-text"));
        inside->addWidget(noteText);
        auto *boxRow = new QHBoxLayout;
        boxRow->setContentsMargins(0, 0, 6, 0);
        boxRow->addWidget(box);
        column->addLayout(boxRow);
    }
    QPushButton *open = shell::panelButton(QStringLiteral("Open passage"), QStringLiteral("text"));
    open->setObjectName(QStringLiteral("reader-highlight-open-") + id);
    open->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("ArrowRight"), 16, theme_.scheme.primary, 2.0)));
    open->setLayoutDirection(Qt::RightToLeft);
    open->setMinimumHeight(44);
    connect(open, &QPushButton::clicked, this,
            [this, highlight] { shell::startAction(controller_, openPassage(highlight)); });
    auto *openRow = new QHBoxLayout;
    openRow->addWidget(open);
    openRow->addStretch(1);
    column->addLayout(openRow);
    return card;
}

QCoro::Task<> HighlightsPanel::openPassage(QJsonObject highlight)
{
    return runOpen(QPointer<HighlightsPanel>(this), std::move(highlight));
}

QCoro::Task<> HighlightsPanel::runOpen(QPointer<HighlightsPanel> panel, QJsonObject highlight)
{
    if (!panel || panel->openingPassage_)
        co_return;
    app::HalvoController &controller = panel->controller_;
    const std::optional<QString> session = controller.bridge->sessionId();
    panel->openingPassage_ = true;
    std::exception_ptr failure;
    try {
        co_await controller.back();
        if (controller.bridge->sessionId() == session && controller.bookOpen()) {
            QJsonObject args;
            args.insert(QStringLiteral("annotationId"), highlight.value(QLatin1String("id")));
            const bool shown =
                co_await controller.command(QStringLiteral("annotation.navigate"), args);
            if (!shown && controller.bridge->sessionId() == session)
                co_await controller.overlay(QStringLiteral("highlights"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (panel)
        panel->openingPassage_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace study
