#pragma once

#include <QColor>
#include <QString>

namespace reader {

// The page background and muted text colour of a reader theme name; any name not in the table
// reads as "white".
struct ReaderPageColors
{
    QColor background;
    QColor muted;
};

ReaderPageColors readerPageColors(const QString &theme);

} // namespace reader
