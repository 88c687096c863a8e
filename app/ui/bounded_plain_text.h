#pragma once

#include <QtGlobal>

class QPlainTextEdit;

namespace shell {

// Cuts a plain text field's text to at most `limit` UTF-16 code units, keeping the cursor where
// it was (or at the cut) and never half of a surrogate pair; nothing happens to a text within
// the limit. Call it on each change of the field, so that typing or pasting past the limit is
// refused at the limit.
void keepPlainTextWithin(QPlainTextEdit *field, qsizetype limit);

} // namespace shell
