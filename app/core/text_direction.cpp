#include "core/text_direction.h"

#include <QChar>
#include <QList>

#include <array>
#include <utility>

namespace app {

namespace {

// Hebrew to Arabic Extended-A, the presentation forms, and the right-to-left blocks of the
// supplementary planes; bounds inclusive.
constexpr std::array<std::pair<char32_t, char32_t>, 5> kRightToLeft{
    {{0x0590, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFF}, {0x10800, 0x10FFF}, {0x1E800, 0x1EEFF}}};

bool isLetter(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

Qt::LayoutDirection detectTextDirection(const QString &text)
{
    // toUcs4 joins surrogate pairs, so a letter beyond U+FFFF counts once, as itself.
    for (const char32_t codePoint : text.toUcs4()) {
        if (!isLetter(codePoint))
            continue;
        for (const auto &[first, last] : kRightToLeft) {
            if (codePoint >= first && codePoint <= last)
                return Qt::RightToLeft;
        }
        return Qt::LeftToRight;
    }
    return Qt::LeftToRight;
}

} // namespace app
