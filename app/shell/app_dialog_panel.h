#pragma once

#include "ui/controller_panel.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace app {
class HalvoController;
}

namespace shell {

// The body of the overlays no other panel draws: the library's sort and filter menus, the
// translation-language list, the calendar of the book dates, the cloud-copy deletion, the book
// removal choices and their confirmations. Names it does not know get an empty box of no size.
class AppDialogPanel : public ControllerPanel<app::HalvoController>
{
    Q_OBJECT

public:
    AppDialogPanel(app::HalvoController &controller, QString name, const TessikTheme &theme,
                   QWidget *parent = nullptr);

    // The panel of `name`: the book pickers and the flashcard screen keep their own state and
    // are built once; every other name is this panel, drawn afresh on every change.
    static QWidget *create(app::HalvoController &controller, const QString &name,
                           const TessikTheme &theme);

    // The reading-status filters and their labels, in the order the filter menu shows them.
    static const QList<QPair<QString, QString>> &readingStatuses();

    // Sorts the library by `key` from its first page, then closes the menu.
    static QCoro::Task<> sortBy(app::HalvoController &controller, QString key);
    // Makes `code` the translation language; closes the list when that worked and the list is
    // still on top.
    static QCoro::Task<> chooseLanguage(app::HalvoController &controller, QString code);
    // Hands the chosen date (none for "Clear date") to whoever opened the calendar, then closes it.
    static QCoro::Task<> chooseDate(app::HalvoController &controller, std::optional<QDate> date);
    // Removes the shown book ("remove-book" keeps its reading data, "delete-book-data" does not)
    // and, when that worked, closes the confirmation and the pages of that book under it.
    static QCoro::Task<> removeBook(app::HalvoController &controller, QString name);
    static QCoro::Task<> deleteCloudCopy(app::HalvoController &controller);

    // The question the removal confirmation `name` asks.
    static QString removalQuestion(const QString &name, bool account);

protected:
    void build(QVBoxLayout *column) override;

private:
    void buildSortMenu(QVBoxLayout *column);
    void buildFilterMenu(QVBoxLayout *column);
    void buildLanguageList(QVBoxLayout *column);
    void buildCalendar(QVBoxLayout *column);
    void buildCloudDelete(QVBoxLayout *column);
    void buildRemoval(QVBoxLayout *column);
    // A row at the end: "Cancel" (back) and a filled confirming button.
    QWidget *confirmRow(const QString &confirm, const QString &key, std::function<void()> confirmed,
                        bool enabled);
    QLabel *message(const QString &text, const QString &key);
    QWidget *checkRow(const QString &key, const QString &label, bool checked,
                      std::function<void(bool)> toggled);

    QString name_;
};

} // namespace shell
