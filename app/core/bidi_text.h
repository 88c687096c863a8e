#pragma once

#include <QString>

namespace app {

// The characters that embed, override or isolate a direction (U+202A–U+202E, U+2066–U+2069):
// in a book's title or author they would reorder whatever is shown beside it.
bool isBidiControl(char16_t character);
QString withoutBidiControls(QString text);

// A book's or a person's text as one first-strong isolate, for a place inside a sentence of ours:
// the text takes its direction from its own first letter, and neither the sentence around it nor
// the controls it may hold reorder the other.
QString isolated(const QString &text);

} // namespace app
