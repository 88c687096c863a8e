#include "study/book_picker.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/highlight_category.h"
#include "ui/clamped_label.h"
#include "ui/fading_tap_row.h"
#include "ui/field_decoration.h"
#include "ui/panel_motion.h"
#include "ui/plain_text.h"
#include "ui/search_input.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace study {

// The count and the rows, drawn again on every change of the controller or of the search. A row
// whose selection changed fades to its new background from the colour the row it replaces showed.
class BookPicker::Rows : public shell::ControllerPanel<app::HalvoController>
{
public:
    Rows(app::HalvoController &controller, bool words, bool embedded,
         const shell::TessikTheme &theme)
        : ControllerPanel(controller, theme)
        , words_(words)
        , embedded_(embedded)
        , reducedMotion_(shell::animationsDisabled())
    {
        redraw();
    }

    void setSearch(const QString &search)
    {
        search_ = search;
        redraw();
    }

protected:
    std::optional<QJsonArray> drawnFrom() const override
    {
        const QJsonObject &page = words_ ? controller_.wordsPage : controller_.notesPage;
        return QJsonArray{page.value(QLatin1String("books")),
                          words_ ? controller_.wordsBook : controller_.notesBook, search_};
    }

    void build(QVBoxLayout *column) override
    {
        const QJsonObject &page = words_ ? controller_.wordsPage : controller_.notesPage;
        QList<QJsonObject> shown;
        for (const QJsonValue &book : page.value(QLatin1String("books")).toArray())
            if (book.isObject() && passes(book.toObject(), search_))
                shown.append(book.toObject());
        auto *countRow = new QWidget;
        auto *line = new QHBoxLayout(countRow);
        line->setContentsMargins(0, 24, 0, 12);
        QLabel *label = shell::plainLabel(QStringLiteral("BOOKS"), countRow);
        shell::applyTextStyle(label, shell::TextRole::LabelSmall, theme_);
        line->addWidget(label);
        line->addStretch(1);
        QLabel *count = shell::plainLabel(QString::number(shown.size()), countRow);
        count->setObjectName(QStringLiteral("book-picker-count"));
        shell::applyTextStyle(count, shell::TextRole::BodySmall, theme_);
        line->addWidget(count);
        column->addWidget(countRow);
        column->addWidget(row({}, QStringLiteral("All books"), {}, {}));
        for (const QJsonObject &book : shown) {
            column->addSpacing(4);
            QStringList colors;
            for (const QJsonValue &name : book.value(QLatin1String("colors")).toArray())
                colors.append(name.toString());
            column->addWidget(row(book.value(QLatin1String("id")).toString(),
                                  book.value(QLatin1String("title")).toString(),
                                  book.value(QLatin1String("author")).toString(), colors));
        }
        column->addStretch(1);
    }

private:
    QWidget *row(const QString &id, const QString &title, const QString &author,
                 const QStringList &colors)
    {
        const QString selectedId = words_ ? controller_.wordsBook : controller_.notesBook;
        const bool selected = selectedId == id;
        auto *tap = new shell::FadingTapRow(
            [&controller = controller_, words = words_, embedded = embedded_, id] {
                shell::startAction(controller, choose(controller, words, embedded, id));
            },
            8, reducedMotion_);
        tap->setObjectName(QStringLiteral("book-picker-row-") + id);
        tap->setAccessibleName(title);
        tap->setProperty("selected", selected);
        const QColor fill = words_ ? theme_.scheme.primary : theme_.scheme.secondaryContainer;
        const QColor ink = !selected ? theme_.scheme.onSurface
                           : words_  ? theme_.scheme.onPrimary
                                     : theme_.scheme.onSecondaryContainer;
        fadeBackground(tap, id, selected ? fill : shell::FadingTapRow::transparentOf(fill));
        auto *texts = new QVBoxLayout(tap);
        const int vertical = words_ ? 8 : 12;
        texts->setContentsMargins(12, vertical, 12, vertical);
        texts->setSpacing(2);
        auto *titleLine = new QHBoxLayout;
        titleLine->setSpacing(0);
        QLabel *titleLabel = bookLine(title, tap);
        titleLabel->setObjectName(QStringLiteral("book-picker-title"));
        shell::TextStyle titleStyle = shell::textStyle(theme_, shell::TextRole::BodyMedium);
        titleStyle.weight = 500;
        titleStyle.color = ink;
        shell::applyTextStyle(titleLabel, titleStyle, theme_);
        titleLine->addWidget(titleLabel);
        for (const QString &name : colors) {
            titleLine->addSpacing(4);
            auto *dot =
                new shell::TessikIcon(QStringLiteral("Circle"), 6,
                                      highlightColor(name).value_or(theme_.icons.color), tap);
            dot->setObjectName(QStringLiteral("book-picker-dot-") + name);
            titleLine->addWidget(dot);
        }
        titleLine->addStretch(1);
        texts->addLayout(titleLine);
        if (!author.isEmpty()) {
            QLabel *authorLabel = bookLine(author, tap);
            authorLabel->setObjectName(QStringLiteral("book-picker-author"));
            shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodySmall);
            if (selected) {
                QColor muted = words_ ? theme_.scheme.onPrimary : theme_.scheme.onSurfaceVariant;
                if (words_)
                    muted.setAlphaF(0.65);
                style.color = muted;
            }
            shell::applyTextStyle(authorLabel, style, theme_);
            texts->addWidget(authorLabel);
        }
        return tap;
    }

    // A title or author: whole in notes mode, at most two lines in the denser words mode.
    QLabel *bookLine(const QString &text, QWidget *parent) const
    {
        if (words_)
            return new shell::ClampedLabel(text, 2, parent);
        QLabel *label = shell::plainLabel(text, parent);
        label->setWordWrap(true);
        return label;
    }

    void fadeBackground(shell::FadingTapRow *tap, const QString &id, const QColor &target)
    {
        tap->setBackground(shown_.value(id, target));
        connect(tap->backgroundFade(), &QVariantAnimation::valueChanged, tap,
                [this, id](const QVariant &value) { shown_.insert(id, value.value<QColor>()); });
        tap->fadeBackground(target);
        if (tap->backgroundFade()->state() != QAbstractAnimation::Running)
            shown_.insert(id, target);
    }

    bool words_;
    bool embedded_;
    bool reducedMotion_;
    QString search_;
    // The background each book's row showed last, by id.
    QHash<QString, QColor> shown_;
};

BookPicker::BookPicker(app::HalvoController &controller, bool words, bool embedded,
                       const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , rows_(new Rows(controller, words, embedded, theme))
{
    setObjectName(embedded ? QStringLiteral("book-picker-embedded")
                           : QStringLiteral("book-picker"));
    auto *column = new QVBoxLayout(this);
    const int padding = embedded ? 24 : 0;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);
    if (embedded) {
        QLabel *label = shell::plainLabel(QStringLiteral("BOOKS AND AUTHORS"), this);
        shell::applyTextStyle(label, shell::TextRole::LabelSmall, theme);
        column->addWidget(label);
        column->addSpacing(8);
    }
    shell::FieldDecoration decoration = shell::appSearchDecoration(theme);
    decoration.hint = QStringLiteral("Search books or authors…");
    decoration.iconName = QStringLiteral("Search");
    decoration.iconSize = 14;
    // Only the books of the page on screen are narrowed: in words mode each change redraws at
    // once, in notes mode once typing pauses.
    const auto narrow = [rows = rows_](const QString &text) { rows->setSearch(text); };
    auto *search = new shell::SearchInput({}, words ? shell::SearchInput::OnSearch() : narrow,
                                          decoration, this);
    if (words)
        connect(search->field(), &QLineEdit::textChanged, rows_, narrow);
    search->setObjectName(QStringLiteral("book-picker-search"));
    search->setFixedHeight(36);
    column->addWidget(search);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("book-picker-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);
}

bool BookPicker::passes(const QJsonObject &book, const QString &search)
{
    const QString joined = book.value(QLatin1String("title")).toString() + QLatin1Char(' ') +
                           book.value(QLatin1String("author")).toString();
    return joined.toLower().contains(search.toLower());
}

QCoro::Task<> BookPicker::choose(app::HalvoController &controller, bool words, bool embedded,
                                 QString id)
{
    if (words) {
        controller.wordsBook = id;
        shell::startAction(controller, controller.refreshWords(0));
        if (embedded)
            emit controller.changed();
        else
            co_await controller.back();
        co_return;
    }
    if (!embedded)
        co_await controller.back();
    controller.notesBook = id;
    co_await controller.refreshNotes(0);
}

} // namespace study
