#pragma once

#include "library/library_book_actions.h"

#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QScrollArea>

namespace shell {
struct TessikTheme;
}

namespace library {

// The library's books as a column of cards.
class LibraryList : public QScrollArea
{
    Q_OBJECT

public:
    LibraryList(const QList<QJsonObject> &books, const LibraryBookActions &actions,
                const shell::TessikTheme &theme, qreal margin, QWidget *parent = nullptr);
};

// One book of the list: cover, title, author, counts, reading position and state.
class LibraryListCard : public QFrame
{
    Q_OBJECT

public:
    LibraryListCard(const QJsonObject &book, const LibraryBookActions &actions,
                    const shell::TessikTheme &theme, QWidget *parent);

    // The author, "Unknown author" when the record has none.
    static QString authorText(const QJsonObject &book);
    // "312 pages · 4 highlights"; each part only when known and above 0, so "" for a book not
    // yet laid out and without highlights.
    static QString countsText(const QJsonObject &book);
    // "Read", "" or "Start reading".
    static QString stateText(const QJsonObject &book);
    // The reading position as given: "42.6%".
    static QString progressText(const QJsonObject &book);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QJsonObject book_;
    LibraryBookActions actions_;
};

} // namespace library
