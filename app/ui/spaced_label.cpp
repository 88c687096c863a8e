#include "ui/spaced_label.h"

#include "ui/theme_style.h"

#include <QEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace shell {

SpacedLabel::SpacedLabel(const QString &text, const TextStyle &style, const TessikTheme &theme,
                         QWidget *parent)
    : QLabel(text, parent)
    , lineHeight_(style.lineHeight)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyTextStyle(this, style, theme);
    // Selectable text is laid out by a text document of the label's own, whose blocks carry the
    // spacing; it is filled again from the text after every change, so each filling is spaced.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    document_ = findChild<QTextDocument *>();
    if (document_)
        connect(document_, &QTextDocument::contentsChanged, this, &SpacedLabel::spaceLines);
}

qreal SpacedLabel::lineSpacing() const
{
    return lineHeight_ ? *lineHeight_ * QFontInfo(font()).pixelSize() : 0;
}

void SpacedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        spaceLines();
        updateGeometry();
    }
}

void SpacedLabel::spaceLines()
{
    if (!document_ || !lineHeight_ || spacing_)
        return;
    spacing_ = true;
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing(), QTextBlockFormat::FixedHeight);
    QTextCursor cursor(document_);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    spacing_ = false;
}

} // namespace shell
