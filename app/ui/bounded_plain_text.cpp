#include "ui/bounded_plain_text.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>

namespace shell {

void keepPlainTextWithin(QPlainTextEdit *field, qsizetype limit)
{
    const QString text = field->toPlainText();
    if (text.size() <= limit)
        return;
    qsizetype keep = limit;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    const qsizetype position = std::min<qsizetype>(field->textCursor().position(), keep);
    {
        // The field's own change signal has already told the caller; the cut text is reported
        // by the caller's next read.
        const QSignalBlocker quiet(field);
        field->setPlainText(text.left(keep));
    }
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(int(position));
    field->setTextCursor(cursor);
}

} // namespace shell
