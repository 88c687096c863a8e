#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace library {

class BookInformationLayout;

// The full page of the overlay "book-info": the book in the controller's book information, its
// reading state and dates, the section of a missing linked file, the cloud copy in account mode
// and the way to remove it. It keeps no state: it is drawn afresh after every notification.
class BookInformationPage : public QWidget
{
    Q_OBJECT

public:
    BookInformationPage(app::HalvoController &controller, const shell::TessikTheme &theme,
                        QWidget *parent = nullptr);

    // "READ", "READING" or "UNREAD" from the record's progress.
    static QString readingState(const QJsonObject &book);

    static QCoro::Task<> mark(app::HalvoController &controller, bool read);
    // Opens the calendar on the stored date of `key`; the choice is saved at once.
    static QCoro::Task<> editDate(app::HalvoController &controller, QString key);
    static QCoro::Task<> saveDate(app::HalvoController &controller, QJsonObject book, QString key,
                                  std::optional<QDate> date);
    // Brings back a missing linked file: by importing it again or by rescanning the folders.
    static QCoro::Task<> restore(app::HalvoController &controller, bool importAgain);

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *hero(const QJsonObject &book, const shell::TessikTheme &theme);
    QWidget *details(const QJsonObject &book, const shell::TessikTheme &theme);
    void addMarkButtons(QVBoxLayout *column, const QJsonObject &book);
    void addMissingFile(QVBoxLayout *column, const shell::TessikTheme &theme);
    void addCloud(QVBoxLayout *column, const QJsonObject &book, const shell::TessikTheme &theme);
    QWidget *dateRow(const QString &label, const QString &key, const QJsonObject &book,
                     const shell::TessikTheme &theme);
    QWidget *removeRow(const shell::TessikTheme &theme);

    app::HalvoController &controller_;
    shell::TessikTheme theme_;
    QPointer<BookInformationLayout> layout_;
    bool rebuildQueued_ = false;
};

} // namespace library
