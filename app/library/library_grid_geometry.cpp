#include "library/library_grid_geometry.h"

#include "ui/app_layout.h"

#include <algorithm>

namespace library {

LibraryGridGeometry LibraryGridGeometry::of(qreal windowWidth, qreal pageWidth)
{
    const shell::AppLayout layout = shell::AppLayout::forWidth(windowWidth);
    LibraryGridGeometry g;
    g.compact = layout.compact();
    g.margin = layout.margin();
    g.columns = pageWidth >= 1024 ? 6 : (g.compact ? 2 : 4);
    const qreal inner = std::max<qreal>(0, pageWidth - 2 * g.margin);
    const qreal gaps = g.columns - 1;
    const qreal startGap = g.compact ? std::clamp<qreal>(pageWidth * 0.1244, 24, 50) : 24;
    g.tileWidth = std::clamp<qreal>((inner - startGap * gaps) / g.columns, 0, kMaxTileWidth);
    const qreal gap = g.compact ? startGap : (inner - g.columns * g.tileWidth) / gaps;
    // On a page narrower than its margins and gaps the gaps give way, so no cell goes negative
    // and no tile leaves the page.
    g.columnGap = std::clamp<qreal>(gap, 0, inner / gaps);
    g.cellWidth = std::max<qreal>(0, (inner - g.columnGap * gaps) / g.columns);
    g.tileWidth = std::min(g.tileWidth, g.cellWidth);
    return g;
}

QRectF LibraryGridGeometry::tileRect(int index) const
{
    const int row = index / columns;
    const int column = index % columns;
    const qreal cellLeft = margin + column * (cellWidth + columnGap);
    return {cellLeft + (cellWidth - tileWidth) / 2, row * (rowHeight() + kRowGap), tileWidth,
            rowHeight()};
}

qreal LibraryGridGeometry::height(int count) const
{
    if (count <= 0)
        return 0;
    const int rows = (count + columns - 1) / columns;
    return rows * rowHeight() + (rows - 1) * kRowGap;
}

} // namespace library
