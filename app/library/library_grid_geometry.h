#pragma once

#include <QRectF>

namespace library {

// Where the library grid puts its tiles for a window `windowWidth` wide and a page `pageWidth`
// wide. Every length is at least zero and every tile lies inside the page, however narrow.
struct LibraryGridGeometry
{
    static constexpr qreal kMaxTileWidth = 152;
    static constexpr qreal kRowGap = 18;
    static constexpr qreal kTileFooter = 44;

    bool compact = false;
    int columns = 4;
    qreal margin = 32;
    qreal tileWidth = 0;
    qreal columnGap = 0;
    qreal cellWidth = 0;

    static LibraryGridGeometry of(qreal windowWidth, qreal pageWidth);
    qreal rowHeight() const { return tileWidth * 1.5 + kTileFooter; }
    // The tile of the index-th book, in page coordinates with the first row at y 0.
    QRectF tileRect(int index) const;
    qreal height(int count) const;
};

} // namespace library
