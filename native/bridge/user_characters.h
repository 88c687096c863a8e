#pragma once

#include <QString>

// Whether `text` has at most `limit` user-perceived characters (grapheme clusters); counting
// stops once past the limit.
bool fitsUserCharacters(const QString &text, qsizetype limit);
