#include "reader/reader_page_colors.h"

namespace reader {

ReaderPageColors readerPageColors(const QString &theme)
{
    if (theme == QLatin1String("sepia"))
        return {QColor::fromRgba(0xFFF2E8CE), QColor::fromRgba(0xFF78614E)};
    if (theme == QLatin1String("grey"))
        return {QColor::fromRgba(0xFF303030), QColor::fromRgba(0xFFABABAB)};
    if (theme == QLatin1String("black"))
        return {QColor::fromRgba(0xFF000000), QColor::fromRgba(0xFFA3A3A3)};
    return {QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFF666666)};
}

} // namespace reader
