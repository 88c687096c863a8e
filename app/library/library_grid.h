#pragma once

#include "library/library_book_actions.h"
#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QList>
#include <QScrollArea>

namespace library {

class LibraryGridTile;

// The library's books as a grid of covers, laid out by LibraryGridGeometry for the width it has.
class LibraryGrid : public QScrollArea
{
    Q_OBJECT

public:
    LibraryGrid(const QList<QJsonObject> &books, LibraryBookActions actions,
                const shell::TessikTheme &theme, QWidget *parent = nullptr);

    QList<LibraryGridTile *> tiles() const { return tiles_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutTiles();

    QList<QJsonObject> books_;
    LibraryBookActions actions_;
    shell::TessikTheme theme_;
    QWidget *content_;
    QList<LibraryGridTile *> tiles_;
    qreal tileWidth_ = -1;
};

// One book of the grid: its cover, which opens it, and a row with the information button and
// the reading position.
class LibraryGridTile : public QWidget
{
    Q_OBJECT

public:
    LibraryGridTile(const QJsonObject &book, qreal width, const LibraryBookActions &actions,
                    const shell::TessikTheme &theme, QWidget *parent);

    // "43%": the reading position rounded to a whole percent.
    static QString progressText(const QJsonObject &book);
};

} // namespace library
