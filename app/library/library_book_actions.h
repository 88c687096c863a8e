#pragma once

#include "library/book_cover_image.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class QToolButton;
class QWidget;

namespace shell {
struct TessikTheme;
}

namespace library {

// What a book of the grid or the list does when it is pressed, and where its cover comes from.
struct LibraryBookActions
{
    std::function<void(const QJsonObject &book)> open;
    std::function<void(const QJsonObject &book)> info;
    // While true the books do not respond to a press.
    std::function<bool()> opening;
    // Covers served by the reader page; none draws the fallback for them.
    CoverFetch fetchCover;

    void openUnlessOpening(const QJsonObject &book) const
    {
        if (!opening())
            open(book);
    }
};

// The "Book information: <title>" button of a grid tile or a list card.
QToolButton *bookInfoButton(const QString &icon, const QJsonObject &book,
                            const LibraryBookActions &actions, const shell::TessikTheme &theme,
                            QWidget *parent);

} // namespace library
