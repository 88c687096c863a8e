#include "library/book_information_page.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "library/book_dates.h"
#include "library/book_information_cover.h"
#include "library/book_information_layout.h"
#include "library/book_information_theme.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace library {

namespace {

QPushButton *iconTextButton(const QString &text, const QString &icon, const QString &variant,
                            const QColor &color, bool enabled)
{
    QPushButton *button = shell::panelButton(text, variant);
    button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 18, color)));
    button->setMinimumSize(44, 48);
    button->setEnabled(enabled);
    return button;
}

QJsonValue idOf(const std::optional<QJsonObject> &book)
{
    return book ? book->value(QLatin1String("id")) : QJsonValue();
}

} // namespace

BookInformationPage::BookInformationPage(app::HalvoController &controller,
                                         const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
{
    setObjectName(QStringLiteral("book-info"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&controller_, &app::HalvoController::changed, this,
            &BookInformationPage::scheduleRebuild);
}

QString BookInformationPage::readingState(const QJsonObject &book)
{
    const double progress = book.value(QLatin1String("progress")).toDouble(0);
    if (progress >= 100)
        return QStringLiteral("READ");
    return progress > 0 ? QStringLiteral("READING") : QStringLiteral("UNREAD");
}

// Drawn on a later turn of the event loop, so that a button whose press started an action is
// never deleted while its own signal runs.
void BookInformationPage::scheduleRebuild()
{
    if (rebuildQueued_)
        return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, &BookInformationPage::rebuild, Qt::QueuedConnection);
}

void BookInformationPage::rebuild()
{
    rebuildQueued_ = false;
    int scrolled = 0;
    if (layout_) {
        scrolled = layout_->scrollArea()->verticalScrollBar()->value();
        delete layout_;
    }
    const QJsonObject book = controller_.bookInformation.value_or(QJsonObject());
    const shell::TessikTheme theme = bookInformationTheme(theme_);
    layout_ = new BookInformationLayout(controller_, hero(book, theme), details(book, theme),
                                        nullptr, false, controller_.mutating, theme_, this);
    this->layout()->addWidget(layout_);
    layout_->scrollArea()->verticalScrollBar()->setValue(scrolled);
}

QWidget *BookInformationPage::hero(const QJsonObject &book, const shell::TessikTheme &theme)
{
    auto *band = new QWidget;
    auto *column = new QVBoxLayout(band);
    column->setContentsMargins(24, 26, 24, 20);
    column->setSpacing(0);
    column->addStretch(1);
    const QJsonValue cover = book.value(QLatin1String("coverUrl"));
    auto *image = new BookInformationCover(
        cover.isString() ? std::optional<QString>(cover.toString()) : std::nullopt, theme, band);
    column->addWidget(image, 0, Qt::AlignHCenter);
    column->addSpacing(22);
    QLabel *state =
        bookInformationLabel(readingState(book), 10, 600, theme.scheme.onSurfaceVariant, theme);
    state->setObjectName(QStringLiteral("book-info-state"));
    state->setAlignment(Qt::AlignCenter);
    QFont spaced = state->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    state->setFont(spaced);
    column->addWidget(state);
    column->addStretch(1);
    return band;
}

QWidget *BookInformationPage::details(const QJsonObject &book, const shell::TessikTheme &theme)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(0);
    const QColor muted = theme.scheme.onSurfaceVariant;

    QLabel *title = bookInformationLabel(book.value(QLatin1String("title")).toString(), 28, 400,
                                         theme.scheme.onSurface, theme);
    title->setObjectName(QStringLiteral("book-info-book-title"));
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(8, 0, 8, 0);
    column->addWidget(title);
    column->addSpacing(18);
    const QString author = book.value(QLatin1String("author")).toString();
    QLabel *byline = bookInformationLabel(
        author.isEmpty() ? QStringLiteral("Unknown author") : author, 14, 400, muted, theme);
    byline->setObjectName(QStringLiteral("book-info-author"));
    byline->setAlignment(Qt::AlignCenter);
    column->addWidget(byline);
    column->addSpacing(24);
    const QJsonValue pages = book.value(QLatin1String("pageCount"));
    const QString pageText =
        pages.isDouble() ? QString::number(pages.toInteger()) : QStringLiteral("—");
    QLabel *counts = bookInformationLabel(
        pageText + QStringLiteral(" pages   ·   ") +
            QString::number(book.value(QLatin1String("annotationCount")).toInteger(0)) +
            QStringLiteral(" highlights"),
        13, 400, muted, theme);
    counts->setObjectName(QStringLiteral("book-info-counts"));
    counts->setAlignment(Qt::AlignCenter);
    column->addWidget(counts);
    column->addSpacing(28);
    addMarkButtons(column, book);
    column->addSpacing(30);
    QLabel *heading = bookInformationLabel(QStringLiteral("Your reading"), 20, 400,
                                           theme.scheme.onSurface, theme);
    column->addWidget(heading);
    column->addSpacing(12);
    column->addWidget(
        dateRow(QStringLiteral("Date started"), QStringLiteral("dateStarted"), book, theme));
    column->addWidget(shell::panelDivider());
    column->addWidget(
        dateRow(QStringLiteral("Date completed"), QStringLiteral("dateCompleted"), book, theme));
    column->addWidget(shell::panelDivider());
    if (book.value(QLatin1String("linked")).toObject().value(QLatin1String("missing")) ==
        QJsonValue(true))
        addMissingFile(column, theme);
    if (controller_.lastError) {
        column->addSpacing(16);
        QLabel *error =
            bookInformationLabel(*controller_.lastError, 14, 400, theme.scheme.error, theme);
        error->setObjectName(QStringLiteral("book-info-error"));
        column->addWidget(error);
    }
    if (controller_.accountNamespace)
        addCloud(column, book, theme);
    column->addSpacing(24);
    column->addWidget(removeRow(theme));
    return box;
}

void BookInformationPage::addMarkButtons(QVBoxLayout *column, const QJsonObject &book)
{
    const double progress = book.value(QLatin1String("progress")).toDouble(0);
    const QColor color = theme_.scheme.onSurface;
    if (progress < 100) {
        QPushButton *read =
            iconTextButton(QStringLiteral("Mark as read"), QStringLiteral("BookMarked"),
                           QStringLiteral("outlined"), color, !controller_.mutating);
        read->setObjectName(QStringLiteral("book-info-mark-read"));
        connect(read, &QPushButton::clicked, this, [&controller = controller_] {
            shell::startAction(controller, mark(controller, true));
        });
        column->addWidget(read);
    }
    if (progress > 0 && progress < 100)
        column->addSpacing(8);
    if (progress > 0) {
        QPushButton *unread =
            iconTextButton(QStringLiteral("Mark as unread"), QStringLiteral("BookOpenText"),
                           QStringLiteral("outlined"), color, !controller_.mutating);
        unread->setObjectName(QStringLiteral("book-info-mark-unread"));
        connect(unread, &QPushButton::clicked, this, [&controller = controller_] {
            shell::startAction(controller, mark(controller, false));
        });
        column->addWidget(unread);
    }
}

void BookInformationPage::addMissingFile(QVBoxLayout *column, const shell::TessikTheme &theme)
{
    column->addSpacing(24);
    QLabel *text = bookInformationLabel(
        QStringLiteral("This book’s file is missing. Your highlights and notes have been kept. "
                       "Restore the same file to its folder and refresh the library, or import "
                       "it again."),
        14, 400, theme.scheme.onSurface, theme);
    text->setObjectName(QStringLiteral("book-info-missing"));
    column->addWidget(text);
    const QColor color = theme.scheme.primary;
    for (const bool importAgain : {true, false}) {
        QPushButton *button =
            iconTextButton(importAgain ? QStringLiteral("Import file again")
                                       : QStringLiteral("Check folder again"),
                           importAgain ? QStringLiteral("Upload") : QStringLiteral("RefreshCw"),
                           QStringLiteral("text"), color, !controller_.mutating);
        button->setObjectName(importAgain ? QStringLiteral("book-info-import-again")
                                          : QStringLiteral("book-info-check-folder"));
        connect(button, &QPushButton::clicked, this, [&controller = controller_, importAgain] {
            shell::startAction(controller, restore(controller, importAgain));
        });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
}

void BookInformationPage::addCloud(QVBoxLayout *column, const QJsonObject &book,
                                   const shell::TessikTheme &theme)
{
    const QJsonObject cloud = book.value(QLatin1String("cloud")).toObject();
    const bool saved = cloud.value(QLatin1String("saved")) == QJsonValue(true);
    const QString id = book.value(QLatin1String("id")).toString();
    column->addSpacing(20);
    column->addWidget(bookInformationLabel(QStringLiteral("Cloud library"), 20, 400,
                                           theme.scheme.onSurface, theme));
    QLabel *line =
        bookInformationLabel(saved ? QStringLiteral("A copy is saved in your cloud library.")
                                   : QStringLiteral("Saved on this device. Upload to keep a "
                                                    "cloud copy."),
                             14, 400, theme.scheme.onSurfaceVariant, theme);
    line->setObjectName(QStringLiteral("book-info-cloud-status"));
    column->addWidget(line);
    auto add = [&](const QString &text, const QString &key, std::function<void()> action) {
        QPushButton *button = shell::panelButton(text, QStringLiteral("text"));
        button->setObjectName(key);
        button->setEnabled(!controller_.mutating);
        connect(button, &QPushButton::clicked, this, std::move(action));
        column->addWidget(button, 0, Qt::AlignLeft);
    };
    app::HalvoController &controller = controller_;
    add(QStringLiteral("Upload or retry upload"), QStringLiteral("book-info-cloud-upload"),
        [&controller, id] {
            shell::startAction(controller, controller.cloudLibraryAction("upload", id));
        });
    if (cloud.value(QLatin1String("deleted")) == QJsonValue(true)) {
        add(QStringLiteral("Restore cloud copy"), QStringLiteral("book-info-cloud-restore"),
            [&controller, id] {
                shell::startAction(controller, controller.cloudLibraryAction("restore", id));
            });
    }
    if (saved) {
        add(QStringLiteral("Delete cloud copy..."), QStringLiteral("book-info-cloud-delete"),
            [&controller] {
                shell::startAction(controller, controller.overlay(QStringLiteral("cloud-delete")));
            });
    }
}

QWidget *BookInformationPage::dateRow(const QString &label, const QString &key,
                                      const QJsonObject &book, const shell::TessikTheme &theme)
{
    shell::TapRow::Action edit;
    if (!controller_.mutating) {
        edit = [&controller = controller_, key] {
            shell::startAction(controller, editDate(controller, key));
        };
    }
    auto *row = new shell::TapRow(std::move(edit));
    row->setObjectName(QStringLiteral("book-info-") + key);
    row->setAccessibleName(label);
    row->setMinimumHeight(52);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(bookInformationLabel(label, 14, 400, theme.scheme.onSurface, theme), 1);
    const QJsonValue stored = book.value(key);
    const bool set = stored.isString() && !stored.toString().isEmpty();
    QLabel *value = bookInformationLabel(set ? stored.toString() : QStringLiteral("Not set"), 14,
                                         400, theme.scheme.onSurfaceVariant, theme);
    value->setObjectName(QStringLiteral("book-info-") + key + QStringLiteral("-value"));
    value->setWordWrap(false);
    line->addWidget(value);
    line->addSpacing(8);
    line->addWidget(new shell::TessikIcon(QStringLiteral("CalendarDays"), 18,
                                          theme.scheme.onSurfaceVariant, row));
    return row;
}

QWidget *BookInformationPage::removeRow(const shell::TessikTheme &theme)
{
    shell::TapRow::Action open;
    if (!controller_.mutating) {
        open = [&controller = controller_] {
            shell::startAction(controller,
                               controller.overlay(QStringLiteral("book-removal-options")));
        };
    }
    auto *row = new shell::TapRow(std::move(open));
    row->setObjectName(QStringLiteral("book-info-remove"));
    row->setAccessibleName(QStringLiteral("Remove book..."));
    row->setEnabled(!controller_.mutating);
    row->setMinimumHeight(52);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(bookInformationLabel(QStringLiteral("Remove book..."), 14, 400,
                                         theme.scheme.onSurfaceVariant, theme),
                    1);
    line->addWidget(new shell::TessikIcon(QStringLiteral("ChevronRight"), 18,
                                          theme.scheme.onSurfaceVariant, row));
    return row;
}

QCoro::Task<> BookInformationPage::mark(app::HalvoController &controller, bool read)
{
    const QJsonValue id = idOf(controller.bookInformation);
    const QJsonObject book = controller.bookInformation.value_or(QJsonObject());
    const QJsonObject args{{QStringLiteral("bookId"), id}, {QStringLiteral("read"), read}};
    QCoro::Task<bool> marking = controller.appMutation(QStringLiteral("app.book.read"), args);
    if (!co_await marking || idOf(controller.bookInformation) != id)
        co_return;
    // A filter may hide the book from the reloaded page; it is still read (or unread).
    controller.bookInformation =
        loadedBook(controller.libraryItems, id)
            .value_or(
                overlaid(book, QJsonObject{{QStringLiteral("progress"), read ? 100 : 0},
                                           {QStringLiteral("dateCompleted"),
                                            read ? QJsonValue(bookDateText(QDate::currentDate()))
                                                 : QJsonValue::Null}}));
    emit controller.changed();
}

QCoro::Task<> BookInformationPage::editDate(app::HalvoController &controller, QString key)
{
    const QJsonObject book = controller.bookInformation.value_or(QJsonObject());
    controller.pendingDate = readBookDate(book.value(key));
    controller.pendingDateCallback = [&controller, book, key](std::optional<QDate> date) {
        shell::startAction(controller, saveDate(controller, book, key, date));
    };
    QCoro::Task<> opened = controller.overlay(QStringLiteral("book-date"));
    co_await opened;
}

QCoro::Task<> BookInformationPage::saveDate(app::HalvoController &controller, QJsonObject book,
                                            QString key, std::optional<QDate> date)
{
    const QJsonValue value = date ? QJsonValue(bookDateText(*date)) : QJsonValue::Null;
    const QJsonValue stored = book.value(key);
    if (stored == value || (value.isNull() && stored.isUndefined()))
        co_return;
    auto dateOf = [&](const QString &name) {
        const QJsonValue kept = name == key ? value : book.value(name);
        return kept.isUndefined() ? QJsonValue::Null : kept;
    };
    const QJsonValue id = book.value(QLatin1String("id"));
    const QJsonObject sent{
        {QStringLiteral("title"), book.value(QLatin1String("title")).toString()},
        {QStringLiteral("author"), book.value(QLatin1String("author")).toString()},
        {QStringLiteral("dateStarted"), dateOf(QStringLiteral("dateStarted"))},
        {QStringLiteral("dateCompleted"), dateOf(QStringLiteral("dateCompleted"))}};
    QJsonObject args = sent;
    args.insert(QStringLiteral("bookId"), id);
    QCoro::Task<bool> saving = controller.appMutation(QStringLiteral("app.book.edit"), args);
    if (!co_await saving || idOf(controller.bookInformation) != id)
        co_return;
    controller.bookInformation = overlaid(
        overlaid(book, loadedBook(controller.libraryItems, id).value_or(QJsonObject())), sent);
    emit controller.changed();
}

QCoro::Task<> BookInformationPage::restore(app::HalvoController &controller, bool importAgain)
{
    const QJsonValue id = idOf(controller.bookInformation);
    QCoro::Task<> restoring =
        importAgain ? controller.importBook() : controller.refreshLibraryFolders();
    co_await restoring;
    if (idOf(controller.bookInformation) != id)
        co_return;
    if (const std::optional<QJsonObject> loaded = loadedBook(controller.libraryItems, id))
        controller.bookInformation = *loaded;
    emit controller.changed();
}

} // namespace library
