#include "study/notes_view.h"

#include "core/bidi_text.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/book_picker.h"
#include "study/definition_card.h"
#include "study/highlight_category.h"
#include "study/highlights_pagination.h"
#include "study/study_labels.h"
#include "ui/app_layout.h"
#include "ui/app_page_heading.h"
#include "ui/app_scrollable_header.h"
#include "ui/field_decoration.h"
#include "ui/list_page.h"
#include "ui/next_frame.h"
#include "ui/plain_text.h"
#include "ui/recycled_rows.h"
#include "ui/rounded_box.h"
#include "ui/search_input.h"
#include "ui/tessik_empty_state.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtMath>

#include <utility>

namespace study {

using shell::startAction;

namespace {

shell::TextStyle sized(const shell::TessikTheme &theme, qreal size, int weight, QColor color = {})
{
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.size = size;
    style.weight = weight;
    if (color.isValid())
        style.color = color;
    return style;
}

bool showsItems(const app::HalvoController &controller)
{
    return controller.notesMatchFilters() &&
           !controller.notesPage.value(QLatin1String("items")).toArray().isEmpty();
}

QPushButton *studyButton(app::HalvoController &controller, bool iconOnly,
                         const shell::TessikTheme &theme)
{
    QPushButton *button =
        new QPushButton(iconOnly ? QString() : QStringLiteral("Show as flashcards"));
    button->setObjectName(QStringLiteral("notes-study"));
    button->setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
    button->setToolTip(QStringLiteral("Show as flashcards"));
    button->setAccessibleName(QStringLiteral("Show as flashcards"));
    button->setIcon(
        QIcon(shell::TessikIcon::pixmap(QStringLiteral("Flashcards"), 20, theme.scheme.onSurface)));
    button->setMinimumSize(44, 44);
    QObject::connect(button, &QPushButton::clicked, button, [&controller] {
        startAction(controller, controller.overlay(QStringLiteral("flashcards")));
    });
    return button;
}

} // namespace

const QList<std::pair<QString, QColor>> &appHighlightColors()
{
    static const QList<std::pair<QString, QColor>> colors{
        {QStringLiteral("Yellows"), QColor::fromRgba(0xFFE4C95B)},
        {QStringLiteral("Greens"), QColor::fromRgba(0xFF74B78B)},
        {QStringLiteral("Blues"), QColor::fromRgba(0xFF78ABD6)},
        {QStringLiteral("Oranges"), QColor::fromRgba(0xFFD89B61)},
        {QStringLiteral("Pinks"), QColor::fromRgba(0xFFD89CB7)},
    };
    return colors;
}

std::optional<QColor> appHighlightColor(const QString &category)
{
    for (const auto &[name, color] : appHighlightColors())
        if (name == category)
            return color;
    return std::nullopt;
}

QString notesStatusLine(const app::HalvoController &controller, bool narrow)
{
    if (controller.notesLoading)
        return QStringLiteral("Loading highlights…");
    if (!controller.notesMatchFilters())
        return {};
    if (narrow)
        return highlightsRange(controller);
    const qint64 total =
        shell::listPageInteger(controller.notesPage, QStringLiteral("total")).value_or(0);
    return QStringLiteral("%1 %2").arg(total).arg(total == 1 ? QStringLiteral("highlight")
                                                             : QStringLiteral("highlights"));
}

bool AppHighlightCard::canOpen(const QJsonObject &item)
{
    return item.value(QLatin1String("readerBookId")).isString() &&
           item.value(QLatin1String("readerAnnotationId")).isString();
}

AppHighlightCard::AppHighlightCard(app::HalvoController &controller, QJsonObject item, bool narrow,
                                   QSet<QString> &openDefinitions, const shell::TessikTheme &theme,
                                   QWidget *parent)
    : RoundedBox(16, theme.isDark() ? QColor(25, 34, 41) : QColor(Qt::white), theme.dividerColor,
                 parent)
    , controller_(controller)
    , item_(std::move(item))
{
    const QString id = item_.value(QLatin1String("id")).toString();
    setObjectName(QStringLiteral("app-highlight-card-") + id);
    const bool openable = canOpen(item_);
    openingEnabled_ = openable && !controller.openingHighlightId && !controller.openingBook;
    const QJsonValue categoryValue = item_.value(QLatin1String("category"));
    const QString category =
        categoryValue.isString() ? categoryValue.toString() : controller.notesCategory;
    const QColor muted = theme.scheme.onSurfaceVariant;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    auto *dot = new shell::TessikIcon(QStringLiteral("Circle"), 8,
                                      appHighlightColor(category).value_or(muted), this);
    dot->setObjectName(QStringLiteral("app-highlight-dot"));
    top->addWidget(dot);
    QString place = item_.value(QLatin1String("section")).toString();
    if (place.isEmpty())
        place = item_.value(QLatin1String("location")).toString();
    if (place.isEmpty())
        place = QStringLiteral("Highlight");
    top->addWidget(styledLabel(place.toUpper(), sized(theme, 11, 600, muted), theme,
                               QStringLiteral("app-highlight-place")),
                   1);
    column->addLayout(top);
    column->addSpacing(12);
    shell::TextStyle passage = sized(theme, narrow ? 16 : 17, 400);
    passage.lineHeight = 1.45;
    column->addWidget(spacedLabel(item_.value(QLatin1String("text")).toString(), passage, theme,
                                  QStringLiteral("app-highlight-text")));
    const QString note = item_.value(QLatin1String("readerNote")).toString();
    if (!note.isEmpty()) {
        column->addSpacing(20);
        auto *box = new shell::RoundedBox(
            9, theme.isDark() ? QColor(34, 46, 54) : QColor(237, 243, 246), QColor(), this);
        box->setObjectName(QStringLiteral("app-highlight-note"));
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(14, 10, 14, 10);
        inner->setSpacing(4);
        inner->addWidget(
            styledLabel(QStringLiteral("YOUR NOTE"), sized(theme, 10, 600, muted), theme));
        shell::TextStyle noteStyle = sized(theme, 13, 400);
        noteStyle.lineHeight = 1.4;
        inner->addWidget(
            spacedLabel(note, noteStyle, theme, QStringLiteral("app-highlight-note-text")));
        column->addWidget(box);
    }
    if (item_.value(QLatin1String("definition")).isObject()) {
        column->addSpacing(20);
        auto *definition = new AppDefinitionDisclosure(
            item_.value(QLatin1String("definition")).toObject(), openDefinitions.contains(id),
            [&openDefinitions, id](bool open) {
                if (open)
                    openDefinitions.insert(id);
                else
                    openDefinitions.remove(id);
            },
            theme, this);
        definition->setObjectName(QStringLiteral("highlight-definition-") + id);
        column->addWidget(definition);
    }
    column->addSpacing(16);
    QString bookLine = app::isolated(item_.value(QLatin1String("title")).toString());
    const QString author = item_.value(QLatin1String("author")).toString();
    if (!author.isEmpty())
        bookLine += QStringLiteral(" · ") + app::isolated(author);
    shell::TextStyle bookStyle = sized(theme, 12, 400, muted);
    bookStyle.lineHeight = 1.45;
    column->addWidget(
        spacedLabel(bookLine, bookStyle, theme, QStringLiteral("app-highlight-book")));
    if (!openable)
        return;
    column->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto action = [&](const QString &text, const QString &icon, const QString &key, bool edit) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(key + id);
        button->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 16, theme.scheme.primary)));
        button->setMinimumSize(44, 44);
        button->setEnabled(openingEnabled_);
        connect(button, &QPushButton::clicked, this, [this, edit] { open(edit); });
        buttons->addWidget(button);
    };
    action(QStringLiteral("Open passage"), QStringLiteral("BookOpen"),
           QStringLiteral("app-highlight-open-"), false);
    action(QStringLiteral("Edit note"), QStringLiteral("Highlighter"),
           QStringLiteral("app-highlight-edit-"), true);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void AppHighlightCard::open(bool edit)
{
    if (!openingEnabled_)
        return;
    QPointer<QWidget> self(this);
    startAction(controller_, controller_.openAppHighlight(
                                 item_, [self] { return shell::afterNextFrame(self); }, edit));
}

void AppHighlightCard::mouseReleaseEvent(QMouseEvent *event)
{
    RoundedBox::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open(false);
}

// The book selector, the colour chips and nothing else: drawn again on every change.
class NotesView::Filters : public shell::ControllerPanel<app::HalvoController>
{
public:
    Filters(app::HalvoController &controller, bool withBook, bool sideBySide,
            const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
        , withBook_(withBook)
        , sideBySide_(sideBySide)
    {
        redraw();
    }

protected:
    std::optional<QJsonArray> drawnFrom() const override
    {
        return QJsonArray{controller_.notesPage.value(QLatin1String("books")),
                          controller_.notesPage.value(QLatin1String("categories")),
                          controller_.notesBook, controller_.notesCategory, width()};
    }

    void build(QVBoxLayout *column) override
    {
        auto *holder = new QWidget;
        QBoxLayout *row = sideBySide_ ? static_cast<QBoxLayout *>(new QHBoxLayout(holder))
                                      : new QVBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(sideBySide_ ? 24 : 16);
        if (withBook_)
            row->addWidget(bookSelector(), 1);
        QWidget *chips = colorChips();
        if (withBook_ && sideBySide_)
            chips->setFixedWidth(292);
        row->addWidget(chips, withBook_ ? 0 : 1);
        column->addWidget(holder);
    }

private:
    QWidget *bookSelector()
    {
        QJsonObject selected;
        for (const QJsonValue &book :
             controller_.notesPage.value(QLatin1String("books")).toArray()) {
            if (book.toObject().value(QLatin1String("id")).toString() == controller_.notesBook) {
                selected = book.toObject();
                break;
            }
        }
        const bool filtered = !controller_.notesBook.isEmpty();
        QString title = selected.value(QLatin1String("title")).toString();
        if (title.isEmpty())
            title = filtered ? QStringLiteral("Selected book") : QStringLiteral("All books");
        QString author = selected.value(QLatin1String("author")).toString();
        if (author.isEmpty() && !filtered)
            author = QStringLiteral("Entire library");
        auto *button = new QPushButton;
        button->setObjectName(QStringLiteral("highlights-book-selector"));
        button->setProperty(shell::kVariantProperty, QStringLiteral("outlined"));
        button->setMinimumHeight(64);
        button->setToolTip(
            shell::plainToolTip(author.isEmpty() ? title : title + QLatin1Char('\n') + author));
        button->setAccessibleName(QStringLiteral("Filter by book: ") + title +
                                  (author.isEmpty() ? QString() : QStringLiteral(", ") + author));
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(16, 10, 16, 10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        QLabel *titleLabel = styledLabel(title, sized(theme_, 14, 600), theme_,
                                         QStringLiteral("highlights-book-title"));
        titleLabel->setWordWrap(false);
        texts->addWidget(titleLabel);
        if (!author.isEmpty()) {
            QLabel *authorLabel =
                styledLabel(author, sized(theme_, 12, 400, theme_.scheme.onSurfaceVariant), theme_,
                            QStringLiteral("highlights-book-author"));
            authorLabel->setWordWrap(false);
            texts->addWidget(authorLabel);
        }
        line->addLayout(texts, 1);
        line->addSpacing(16);
        line->addWidget(
            new shell::TessikIcon(QStringLiteral("ChevronDown"), 16, theme_.scheme.onSurface));
        for (QWidget *part : button->findChildren<QWidget *>())
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(button, &QPushButton::clicked, this, [&controller = controller_] {
            startAction(controller, controller.overlay(QStringLiteral("notes-book")));
        });
        return button;
    }

    QWidget *colorChips()
    {
        QHash<QString, qint64> counts;
        for (const QJsonValue &entry :
             controller_.notesPage.value(QLatin1String("categories")).toArray())
            counts.insert(entry.toObject().value(QLatin1String("name")).toString(),
                          entry.toObject().value(QLatin1String("count")).toInteger());
        auto *chips = new QWidget;
        chips->setObjectName(QStringLiteral("highlight-color-filters"));
        auto *row = new QHBoxLayout(chips);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(std::clamp<int>((width() - 220) / 4, 4, 18));
        for (const auto &[name, color] : appHighlightColors()) {
            const bool selected = controller_.notesCategory == name;
            auto *chip = new QPushButton;
            chip->setObjectName(QStringLiteral("app-highlight-filter-") + name);
            chip->setFixedSize(44, 44);
            chip->setCheckable(true);
            chip->setChecked(selected);
            const QString singular = highlightSingularLabel(name);
            chip->setToolTip(selected
                                 ? singular + QStringLiteral(" · selected; tap to show all colors")
                                 : singular);
            chip->setAccessibleName(
                QStringLiteral("%1, %2 highlights").arg(singular).arg(counts.value(name, 0)));
            QColor fill = color;
            fill.setAlphaF(theme_.isDark() ? 0.16 : 0.18);
            if (name == QLatin1String("Yellows"))
                fill = theme_.isDark() ? QColor(52, 49, 36) : QColor(255, 244, 201);
            const QColor edge = name == QLatin1String("Yellows") && !theme_.isDark()
                                    ? QColor::fromRgba(0xFF9B7C23)
                                    : color;
            chip->setStyleSheet(
                selected ? QStringLiteral("QPushButton{background:%1;border:2px solid %2;"
                                          "border-radius:12px;padding:0;}")
                               .arg(shell::cssColor(fill), shell::cssColor(edge))
                         : QStringLiteral("QPushButton{background:transparent;border:none;"
                                          "border-radius:12px;padding:0;}"));
            auto *inside = new QHBoxLayout(chip);
            inside->setContentsMargins(0, 0, 0, 0);
            auto *circle = new shell::TessikIcon(QStringLiteral("Circle"), 18, color, chip);
            circle->setAttribute(Qt::WA_TransparentForMouseEvents);
            inside->addWidget(circle, 0, Qt::AlignCenter);
            if (selected) {
                auto *check = new shell::TessikIcon(QStringLiteral("Check"), 12,
                                                    QColor::fromRgba(0xFF423915), circle);
                check->setObjectName(QStringLiteral("app-highlight-filter-check"));
                check->setGeometry(3, 3, 12, 12);
                check->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            connect(chip, &QPushButton::clicked, this, [&controller = controller_, name = name] {
                controller.notesCategory = controller.notesCategory == name ? QString() : name;
                startAction(controller, controller.refreshNotes(0));
            });
            row->addWidget(chip);
        }
        row->addStretch(1);
        return chips;
    }

    bool withBook_;
    bool sideBySide_;
};

namespace {

// The bar under the header while a page loads.
class NotesProgress : public shell::ControllerPanel<app::HalvoController>
{
public:
    NotesProgress(app::HalvoController &controller, const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
    {
        redraw();
    }

protected:
    std::optional<QJsonArray> drawnFrom() const override
    {
        return QJsonArray{controller_.notesLoading};
    }

    void build(QVBoxLayout *column) override
    {
        if (!controller_.notesLoading)
            return;
        auto *bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("notes-progress"));
        bar->setAccessibleName(QStringLiteral("Loading highlights"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(2);
        column->addWidget(bar);
    }
};

// A failed load's message with Retry.
class NotesError : public shell::ControllerPanel<app::HalvoController>
{
public:
    NotesError(app::HalvoController &controller, const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
    {
        redraw();
    }

protected:
    std::optional<QJsonArray> drawnFrom() const override
    {
        return QJsonArray{controller_.notesError.has_value(), controller_.notesLoading};
    }

    void build(QVBoxLayout *column) override
    {
        if (!controller_.notesError)
            return;
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 8);
        QLabel *error = styledLabel(QStringLiteral("Could not load highlights. Try again."),
                                    sized(theme_, 14, 400, theme_.scheme.error), theme_,
                                    QStringLiteral("notes-error"));
        line->addWidget(error, 1);
        auto *retry = new QPushButton(QStringLiteral("Retry"));
        retry->setObjectName(QStringLiteral("notes-retry"));
        retry->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        retry->setEnabled(!controller_.notesLoading);
        connect(retry, &QPushButton::clicked, this,
                [&controller = controller_] { startAction(controller, controller.retryNotes()); });
        line->addWidget(retry);
        column->addWidget(row);
    }
};

// The cards of the page (or the loading line, or the empty state), only those in view made as
// widgets. A new page or other filters make the list again; the same highlights with one changed
// (a note edited elsewhere) make only that card again. A load that is still under way keeps the
// cards of the page before, which only stop taking taps.
class NotesCards : public shell::ControllerPanel<app::HalvoController>
{
public:
    NotesCards(app::HalvoController &controller, QHash<QString, int> &scrollPositions,
               QSet<QString> &openDefinitions, const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
        , scrollPositions_(scrollPositions)
        , openDefinitions_(openDefinitions)
    {
        connect(&controller_, &app::HalvoController::changed, this, [this] {
            // A page that is being replaced takes no taps.
            if (rows_)
                rows_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents,
                                                controller_.notesLoading);
            scheduleTouchedCards();
        });
        redraw();
    }

protected:
    std::optional<QJsonArray> drawnFrom() const override
    {
        const QJsonArray items = shownItems();
        if (items.isEmpty())
            return QJsonArray{false, controller_.notesLoading, controller_.notesError.has_value()};
        return QJsonArray{true,
                          idsOf(items),
                          shell::AppLayout::of(this).compact(),
                          controller_.openingHighlightId.has_value() || controller_.openingBook,
                          controller_.notesCategory,
                          scrollKey()};
    }

    void build(QVBoxLayout *column) override
    {
        shown_ = shownItems();
        rows_ = nullptr;
        forgetUnlistedDefinitions(shown_);
        if (!shown_.isEmpty()) {
            column->addWidget(cards(), 1);
        } else if (controller_.notesLoading) {
            QLabel *loading = styledLabel(QStringLiteral("Loading highlights…"),
                                          shell::textStyle(theme_, shell::TextRole::BodyMedium),
                                          theme_, QStringLiteral("notes-loading"));
            loading->setAlignment(Qt::AlignCenter);
            column->addWidget(loading, 1);
        } else if (!controller_.notesError) {
            auto *empty = new shell::TessikEmptyState(
                QStringLiteral("No highlights found"),
                QStringLiteral("Try another search or highlight color."), theme_);
            empty->setObjectName(QStringLiteral("notes-empty"));
            column->addWidget(empty, 1);
        } else {
            column->addStretch(1);
        }
    }

private:
    QJsonArray shownItems() const
    {
        return controller_.notesMatchFilters()
                   ? controller_.notesPage.value(QLatin1String("items")).toArray()
                   : QJsonArray();
    }

    static QJsonArray idsOf(const QJsonArray &items)
    {
        QJsonArray ids;
        for (const QJsonValue &item : items)
            ids.append(item.toObject().value(QLatin1String("id")));
        return ids;
    }

    QString scrollKey() const
    {
        return QStringList{QStringLiteral("notes-entries"),
                           QString::number(controller_.notesOffset), controller_.notesQuery,
                           controller_.notesBook, controller_.notesCategory}
            .join(QChar(0x1f));
    }

    // An open definition stays open while its highlight stays listed, as a card that was never
    // taken down would; one that leaves the list comes back in the short form.
    void forgetUnlistedDefinitions(const QJsonArray &items)
    {
        QSet<QString> listed;
        for (const QJsonValue &item : items)
            listed.insert(item.toObject().value(QLatin1String("id")).toString());
        openDefinitions_.intersect(listed);
    }

    // Later, as the redraw is: the card whose tap started the change is not deleted under it.
    void scheduleTouchedCards()
    {
        if (touchQueued_)
            return;
        touchQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                touchQueued_ = false;
                remakeTouchedCards();
            },
            Qt::QueuedConnection);
    }

    // Other highlights are the redraw's; the same ones with some changed remake those cards.
    void remakeTouchedCards()
    {
        const QJsonArray items = shownItems();
        if (!rows_ || idsOf(items) != idsOf(shown_))
            return;
        const QJsonArray before = std::exchange(shown_, items);
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items.at(i) != before.at(i))
                rows_->remakeRow(i);
        }
    }

    QWidget *cards()
    {
        const bool narrow = shell::AppLayout::of(this).compact();
        rows_ = new shell::RecycledRows([this, narrow](qsizetype index) {
            return new AppHighlightCard(controller_, shown_.at(index).toObject(), narrow,
                                        openDefinitions_, theme_);
        });
        rows_->setObjectName(QStringLiteral("notes-entries"));
        rows_->setFrameShape(QFrame::NoFrame);
        rows_->setRowGap(16);
        rows_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, controller_.notesLoading);
        rows_->appendRows(shown_.size());
        const QString key = scrollKey();
        QScrollBar *bar = rows_->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, rows_,
                [&positions = scrollPositions_, key](int value) { positions[key] = value; });
        if (const int kept = scrollPositions_.value(key, 0); kept > 0) {
            QPointer<QScrollBar> target(bar);
            QMetaObject::invokeMethod(
                rows_,
                [target, kept] {
                    if (target)
                        target->setValue(kept);
                },
                Qt::QueuedConnection);
        }
        return rows_;
    }

    QHash<QString, int> &scrollPositions_;
    QSet<QString> &openDefinitions_;
    // The highlights the rows are made from.
    QJsonArray shown_;
    QPointer<shell::RecycledRows> rows_;
    bool touchQueued_ = false;
};

} // namespace

// Progress, error with Retry, the cards (or the empty state) and the pager, each drawn again
// when what it shows changed.
class NotesView::List : public QWidget
{
public:
    List(app::HalvoController &controller, QHash<QString, int> &scrollPositions,
         QSet<QString> &openDefinitions, const shell::TessikTheme &theme)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new NotesProgress(controller, theme));
        column->addWidget(new NotesError(controller, theme));
        column->addWidget(new NotesCards(controller, scrollPositions, openDefinitions, theme), 1);
        column->addWidget(new HighlightsPagination(controller, theme));
    }
};

NotesView::NotesView(app::HalvoController &controller, const shell::TessikTheme &theme,
                     QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("notes-view"));
    build();
    connect(&controller_, &app::HalvoController::changed, this, &NotesView::refresh);
}

NotesView::Shape NotesView::shape() const
{
    const shell::AppLayout layout = shell::AppLayout::of(this);
    return {layout.wide        ? 2
            : layout.compact() ? 0
                               : 1,
            layout.width - 2 * qRound(layout.margin()) >= 730, shell::scaledAbove(this, 14, 18)};
}

qreal NotesView::headerLimit() const
{
    return std::max<qreal>(0, std::min(height() * 0.65, height() - 120.0));
}

int NotesView::searchLimit() const
{
    // Stacked, the search box takes the whole width.
    if (built_.widthClass == 0 || built_.largeText)
        return QWIDGETSIZE_MAX;
    return shell::AppLayout::of(this).width >= 1024 ? 620 : 400;
}

// The view is built before it has a window, and windows are resized within a width class:
// every size is laid out from the real one.
void NotesView::fitToSize()
{
    if (header_) {
        header_->setMaximumHeight(qFloor(headerLimit()));
        search_->setMaximumWidth(searchLimit());
    }
    if (shape() == built_ || rebuildQueued_)
        return;
    rebuildQueued_ = true;
    // Later, so that no child is deleted inside its own resize.
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            if (shape() != built_)
                build();
        },
        Qt::QueuedConnection);
}

bool NotesView::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange())
        fitToSize();
    return QWidget::event(event);
}

void NotesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToSize();
}

void NotesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitToSize();
}

void NotesView::build()
{
    built_ = shape();
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    const shell::AppLayout appLayout = shell::AppLayout::of(this);
    const bool narrow = built_.widthClass == 0;
    const bool wide = built_.widthClass == 2;
    const int margin = qRound(appLayout.margin());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, 0, margin, 0);
    outer->setSpacing(0);
    auto *headerBox = new QWidget;
    auto *header = new QVBoxLayout(headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    study_ = studyButton(controller_, narrow, theme_);
    header->addWidget(
        new shell::AppPageHeading(QStringLiteral("Highlights"), theme_, narrow ? study_ : nullptr));
    if (!narrow) {
        header->addSpacing(8);
        header->addWidget(styledLabel(QStringLiteral("Passages and notes from your books"),
                                      sized(theme_, 14, 400, theme_.scheme.onSurfaceVariant),
                                      theme_));
    }
    header->addSpacing(18);
    shell::FieldDecoration decoration = shell::appSearchDecoration(theme_);
    decoration.hint = QStringLiteral("Search highlights and notes…");
    decoration.iconName = QStringLiteral("Search");
    auto *search = new shell::SearchInput(
        controller_.notesQuery,
        [&controller = controller_](const QString &text) {
            controller.notesQuery = text;
            startAction(controller, controller.refreshNotes(0));
        },
        decoration);
    search->setObjectName(QStringLiteral("notes-search"));
    search->setFixedHeight(48);
    search->setMaximumWidth(searchLimit());
    search_ = search;
    if (narrow || built_.largeText) {
        auto *searchColumn = new QVBoxLayout;
        searchColumn->setSpacing(12);
        searchColumn->addWidget(search);
        if (!narrow)
            searchColumn->addWidget(study_);
        header->addLayout(searchColumn);
    } else {
        auto *searchRow = new QHBoxLayout;
        searchRow->setSpacing(18);
        searchRow->addWidget(search, 1);
        searchRow->addWidget(study_);
        searchRow->addStretch(0);
        header->addLayout(searchRow);
    }
    header->addSpacing(16);
    header->addWidget(new Filters(controller_, !wide, built_.filtersSideBySide, theme_));
    header->addSpacing(8);
    status_ = styledLabel({}, sized(theme_, 12, 400, theme_.scheme.onSurfaceVariant), theme_,
                          QStringLiteral("notes-status"));
    header->addWidget(status_);
    header->addSpacing(16);
    header_ = new shell::AppScrollableHeader(headerLimit(), headerBox);
    outer->addWidget(header_);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    if (wide) {
        auto *picker = new BookPicker(controller_, false, true, theme_);
        picker->setFixedWidth(260);
        body->addWidget(picker);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::VLine);
        divider->setProperty(shell::kDividerProperty, true);
        body->addWidget(divider);
        body->addSpacing(24);
    }
    body->addWidget(new List(controller_, scrollPositions_, openDefinitions_, theme_), 1);
    outer->addLayout(body, 1);
    refresh();
}

void NotesView::refresh()
{
    if (!status_)
        return;
    status_->setText(notesStatusLine(controller_, built_.widthClass == 0));
    study_->setEnabled(showsItems(controller_));
}

} // namespace study
