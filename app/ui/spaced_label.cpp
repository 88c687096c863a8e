#include "ui/spaced_label.h"

#include "ui/theme_style.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

namespace shell {

SpacedLabel::SpacedLabel(const QString &text, const TextStyle &style, const TessikTheme &theme,
                         QWidget *parent, Selection selection)
    : QLabel(text, parent)
    , lineHeight_(style.lineHeight)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyTextStyle(this, style, theme);
    if (selection == Selection::None)
        return;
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

bool SpacedLabel::drawsOwnLines() const
{
    return !document_ && lineHeight_;
}

QMargins SpacedLabel::around() const
{
    return contentsMargins() + QMargins(margin(), margin(), margin(), margin());
}

qreal SpacedLabel::layLines(QTextLayout &layout, qreal width) const
{
    // A line break in the text starts a new line, as in any label.
    QString text = this->text();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font());
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) &
                       Qt::AlignHorizontal_Mask);
    option.setTextDirection(layoutDirection());
    // A word longer than the line (an address, a long name) is broken rather than cut off.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal spacing = lineSpacing();
    // The room a line has beyond its font's height is shared above and below its text.
    const qreal leading = (spacing - QFontMetricsF(font()).height()) / 2;
    qreal top = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        line.setPosition(QPointF(0, top + leading));
        top += spacing;
    }
    layout.endLayout();
    return top;
}

int SpacedLabel::heightForWidth(int width) const
{
    if (!drawsOwnLines())
        return QLabel::heightForWidth(width);
    const QMargins room = around();
    QTextLayout layout;
    return qCeil(layLines(layout, width - room.left() - room.right())) + room.top() + room.bottom();
}

QSize SpacedLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    if (drawsOwnLines())
        hint.setHeight(heightForWidth(hint.width()));
    return hint;
}

QSize SpacedLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    if (drawsOwnLines())
        hint.setHeight(heightForWidth(hint.width()));
    return hint;
}

void SpacedLabel::paintEvent(QPaintEvent *event)
{
    if (!drawsOwnLines()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect inside = rect().marginsRemoved(around());
    QTextLayout layout;
    const qreal height = layLines(layout, inside.width());
    qreal top = inside.top();
    if (alignment() & Qt::AlignBottom)
        top = inside.bottom() + 1 - height;
    else if (alignment() & Qt::AlignVCenter)
        top = inside.top() + (inside.height() - height) / 2;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(inside.left(), top));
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
