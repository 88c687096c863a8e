#include "shell/app_dialog_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "library/book_removal_options.h"
#include "library/library_controls.h"
#include "study/book_picker.h"
#include "study/flashcards_panel.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {

AppDialogPanel::AppDialogPanel(app::HalvoController &controller, QString name,
                               const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
    , name_(std::move(name))
{
    redraw();
}

QWidget *AppDialogPanel::create(app::HalvoController &controller, const QString &name,
                                const TessikTheme &theme)
{
    if (name == QLatin1String("notes-book") || name == QLatin1String("words-book"))
        return new study::BookPicker(controller, name == QLatin1String("words-book"), false, theme);
    if (name == QLatin1String("flashcards"))
        return new study::FlashcardsPanel(controller, controller.current().contentsStudy, theme);
    return new AppDialogPanel(controller, name, theme);
}

const QList<QPair<QString, QString>> &AppDialogPanel::readingStatuses()
{
    static const QList<QPair<QString, QString>> statuses{
        {"all", "All"}, {"read", "Read"}, {"unread", "Unread"}};
    return statuses;
}

QCoro::Task<> AppDialogPanel::sortBy(app::HalvoController &controller, QString key)
{
    controller.librarySort = key;
    QCoro::Task<> refreshed = controller.refreshLibrary(0);
    co_await refreshed;
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
}

QCoro::Task<> AppDialogPanel::chooseLanguage(app::HalvoController &controller, QString code)
{
    QCoro::Task<> saved =
        controller.saveAppSettings(QJsonObject{{QStringLiteral("translationLanguage"), code}});
    co_await saved;
    if (controller.lastError || controller.current().topOverlay() != QLatin1String("language"))
        co_return;
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
}

QCoro::Task<> AppDialogPanel::chooseDate(app::HalvoController &controller,
                                         std::optional<QDate> date)
{
    // Copied first: the callback may replace the controller's own.
    const std::function<void(std::optional<QDate>)> callback = controller.pendingDateCallback;
    if (callback)
        callback(date);
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
}

QCoro::Task<> AppDialogPanel::removeBook(app::HalvoController &controller, QString name)
{
    if (!controller.bookInformation)
        co_return;
    const QJsonObject args{
        {QStringLiteral("bookId"), controller.bookInformation->value(QLatin1String("id"))},
        {QStringLiteral("deleteReadingData"), name == QLatin1String("delete-book-data")}};
    QCoro::Task<bool> removing = controller.appMutation(QStringLiteral("app.book.remove"), args);
    if (!co_await removing || controller.current().topOverlay() != name)
        co_return;
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
    // The user ends on the page under the book information.
    for (const char *under : {"book-removal-options", "book-info"}) {
        if (controller.current().topOverlay() != QLatin1String(under))
            co_return;
        QCoro::Task<bool> closedUnder = controller.back();
        co_await closedUnder;
    }
}

QCoro::Task<> AppDialogPanel::deleteCloudCopy(app::HalvoController &controller)
{
    if (!controller.bookInformation)
        co_return;
    const QString id = controller.bookInformation->value(QLatin1String("id")).toString();
    QCoro::Task<> deleting = controller.cloudLibraryAction(QStringLiteral("remove"), id);
    co_await deleting;
    if (controller.lastError)
        co_return;
    QCoro::Task<bool> closed = controller.back();
    co_await closed;
}

QString AppDialogPanel::removalQuestion(const QString &name, bool account)
{
    if (name == QLatin1String("remove-book"))
        return QStringLiteral(
            "Remove this book? Its highlights, notes, and reading position will be kept.");
    if (!account)
        return QStringLiteral("Remove this book and permanently delete its highlights, notes, "
                              "and reading position?");
    return QStringLiteral("Remove this book and permanently delete its highlights, notes, "
                          "bookmarks and reading position? This also deletes the synced reading "
                          "data on your other devices.");
}

void AppDialogPanel::build(QVBoxLayout *column)
{
    if (name_ == QLatin1String("library-sort"))
        buildSortMenu(column);
    else if (name_ == QLatin1String("library-filter"))
        buildFilterMenu(column);
    else if (name_ == QLatin1String("language"))
        buildLanguageList(column);
    else if (name_ == QLatin1String("book-date"))
        buildCalendar(column);
    else if (name_ == QLatin1String("book-removal-options"))
        column->addWidget(new library::BookRemovalOptions(controller_, theme_));
    else if (name_ == QLatin1String("cloud-delete"))
        buildCloudDelete(column);
    else if (name_ == QLatin1String("remove-book") || name_ == QLatin1String("delete-book-data"))
        buildRemoval(column);
}

void AppDialogPanel::buildLanguageList(QVBoxLayout *column)
{
    const QString chosen =
        controller_.appSettings.value(QLatin1String("translationLanguage")).toString();
    const QJsonArray languages =
        controller_.appSettings.value(QLatin1String("languages")).toArray();
    for (const QJsonValue &entry : languages) {
        const QString code = entry.toObject().value(QLatin1String("code")).toString();
        const QString name = entry.toObject().value(QLatin1String("name")).toString();
        TapRow::Action choose;
        if (!controller_.mutating) {
            choose = [&controller = controller_, code] {
                startAction(controller, chooseLanguage(controller, code));
            };
        }
        auto *row = new TapRow(std::move(choose));
        row->setObjectName(QStringLiteral("language-") + code);
        row->setAccessibleName(name);
        row->setEnabled(!controller_.mutating);
        row->setMinimumHeight(40);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        QLabel *text = plainLabel(name, row);
        applyTextStyle(text, TextRole::BodyMedium, theme_);
        line->addWidget(text, 1);
        if (code == chosen) {
            auto *check =
                new TessikIcon(QStringLiteral("Check"), std::nullopt, theme_.scheme.onSurface, row);
            check->setObjectName(QStringLiteral("language-check"));
            line->addWidget(check);
        }
        column->addWidget(row);
    }
}

void AppDialogPanel::buildCalendar(QVBoxLayout *column)
{
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("book-date-calendar"));
    calendar->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    const QDate shown = controller_.pendingDate.value_or(QDate::currentDate());
    calendar->setSelectedDate(shown);
    calendar->setCurrentPage(shown.year(), shown.month());
    auto choose = [&controller = controller_](QDate date) {
        startAction(controller, chooseDate(controller, date));
    };
    connect(calendar, &QCalendarWidget::clicked, this, choose);
    connect(calendar, &QCalendarWidget::activated, this, choose);
    column->addWidget(calendar);
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    QPushButton *clear = panelButton(QStringLiteral("Clear date"), QStringLiteral("text"));
    clear->setObjectName(QStringLiteral("book-date-clear"));
    connect(clear, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, chooseDate(controller, std::nullopt));
    });
    row->addWidget(clear);
    column->addWidget(holder);
}

void AppDialogPanel::buildCloudDelete(QVBoxLayout *column)
{
    column->addWidget(message(QStringLiteral("Delete this book from your cloud library? Local "
                                             "books, highlights and notes stay on this device."),
                              QStringLiteral("cloud-delete-message")));
    column->addSpacing(20);
    column->addWidget(confirmRow(
        QStringLiteral("Delete cloud copy"), QStringLiteral("cloud-delete-confirm"),
        [&controller = controller_] { startAction(controller, deleteCloudCopy(controller)); },
        controller_.bookInformation.has_value()));
}

void AppDialogPanel::buildRemoval(QVBoxLayout *column)
{
    const QJsonObject book = controller_.bookInformation.value_or(QJsonObject());
    const QJsonValue guidance =
        book.value(QLatin1String("linked")).toObject().value(QLatin1String("removalGuidance"));
    if (!guidance.toString().isEmpty()) {
        // A linked folder's file cannot be removed from here: only the way to do it is shown.
        column->addWidget(message(guidance.toString(), QStringLiteral("remove-book-guidance")));
        column->addSpacing(24);
        auto *holder = new QWidget;
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        QPushButton *close = panelButton(QStringLiteral("Close"), QStringLiteral("text"));
        close->setObjectName(QStringLiteral("remove-book-close"));
        connect(close, &QPushButton::clicked, this,
                [&controller = controller_] { startAction(controller, controller.back()); });
        row->addWidget(close);
        column->addWidget(holder);
        return;
    }
    column->addWidget(message(removalQuestion(name_, controller_.accountNamespace.has_value()),
                              QStringLiteral("remove-book-question")));
    if (controller_.lastError) {
        QLabel *error = message(*controller_.lastError, QStringLiteral("remove-book-error"));
        TextStyle style = textStyle(theme_, TextRole::BodyMedium);
        style.color = theme_.scheme.error;
        applyTextStyle(error, style, theme_);
        column->addSpacing(12);
        column->addWidget(error);
    }
    column->addSpacing(24);
    column->addWidget(confirmRow(
        QStringLiteral("Remove"), QStringLiteral("remove-book-confirm"),
        [&controller = controller_, name = name_] {
            startAction(controller, removeBook(controller, name));
        },
        controller_.bookInformation.has_value()));
}

QWidget *AppDialogPanel::confirmRow(const QString &confirm, const QString &key,
                                    std::function<void()> confirmed, bool enabled)
{
    // A widget, not a bare layout: the redraw deletes the column's widgets, and buttons in a
    // nested layout would outlive it.
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    QPushButton *cancel = panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(key + QStringLiteral("-cancel"));
    cancel->setEnabled(!controller_.mutating);
    connect(cancel, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    row->addWidget(cancel);
    QPushButton *button = panelButton(confirm, QStringLiteral("filled"));
    button->setObjectName(key);
    button->setEnabled(enabled && !controller_.mutating);
    connect(button, &QPushButton::clicked, this, std::move(confirmed));
    row->addWidget(button);
    return holder;
}

QLabel *AppDialogPanel::message(const QString &text, const QString &key)
{
    QLabel *label = plainLabel(text);
    label->setObjectName(key);
    label->setWordWrap(true);
    applyTextStyle(label, TextRole::BodyMedium, theme_);
    return label;
}

void AppDialogPanel::buildSortMenu(QVBoxLayout *column)
{
    for (const auto &[key, label] : library::librarySortKeys()) {
        auto *row = new TapRow([&controller = controller_, key = key] {
            startAction(controller, sortBy(controller, key));
        });
        row->setObjectName(QStringLiteral("library-sort-") + key);
        row->setAccessibleName(label);
        row->setMinimumHeight(36);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        QLabel *text = plainLabel(label, row);
        applyTextStyle(text, TextRole::BodyMedium, theme_);
        line->addWidget(text, 1);
        if (controller_.librarySort == key) {
            auto *check =
                new TessikIcon(QStringLiteral("Check"), std::nullopt, theme_.scheme.onSurface, row);
            check->setObjectName(QStringLiteral("library-sort-check"));
            line->addWidget(check);
        }
        column->addWidget(row);
    }
}

void AppDialogPanel::buildFilterMenu(QVBoxLayout *column)
{
    auto refresh = [&controller = controller_] {
        startAction(controller, controller.refreshLibrary(0));
    };
    const bool withAudio = controller_.libraryWithAudio;
    for (const auto &[key, label] : readingStatuses()) {
        const bool checked = key == QLatin1String("all")
                                 ? controller_.libraryReadingStatus == key && !withAudio
                                 : controller_.libraryReadingStatus == key;
        // Either way a status row is toggled, it becomes the one chosen.
        column->addWidget(
            checkRow(key, label, checked, [&controller = controller_, key = key, refresh](bool) {
                controller.libraryReadingStatus = key;
                if (key == QLatin1String("all"))
                    controller.libraryWithAudio = false;
                refresh();
            }));
    }
    column->addWidget(checkRow(QStringLiteral("audio"), QStringLiteral("With audio"), withAudio,
                               [&controller = controller_, refresh](bool next) {
                                   controller.libraryWithAudio = next;
                                   refresh();
                               }));
}

QWidget *AppDialogPanel::checkRow(const QString &key, const QString &label, bool checked,
                                  std::function<void(bool)> toggled)
{
    auto *row = new TapRow([toggled, checked] { toggled(!checked); });
    row->setObjectName(QStringLiteral("library-filter-") + key);
    row->setAccessibleName(label);
    row->setMinimumHeight(40);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(10, 0, 10, 0);
    line->setSpacing(12);
    auto *box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("library-filter-check-") + key);
    box->setChecked(checked);
    box->setAccessibleName(label);
    connect(box, &QCheckBox::clicked, row, [toggled](bool next) { toggled(next); });
    line->addWidget(box);
    QLabel *text = plainLabel(label, row);
    applyTextStyle(text, TextRole::BodyMedium, theme_);
    line->addWidget(text, 1);
    return row;
}

} // namespace shell
