#include "user_characters.h"

#include <QTextBoundaryFinder>

bool fitsUserCharacters(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > limit)
            return false;
    }
    return true;
}
