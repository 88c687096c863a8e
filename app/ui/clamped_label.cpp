#include "ui/clamped_label.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace shell {

namespace {

// The wrapped lines of a text at a width, as (start, length) pairs.
QList<QPair<int, int>> wrappedLines(const QString &text, const QFont &font, int width)
{
    // A line break of the text breaks the line as it does in the label.
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QPair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

} // namespace

ClampedLabel::ClampedLabel(const QString &text, int lines, QWidget *parent)
    : QLabel(parent)
    , lines_(std::max(1, lines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(lines_ > 1);
    setAlignment(Qt::AlignTop | Qt::AlignLeading);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ClampedLabel::setFullText(const QString &text)
{
    full_ = text;
    cut();
}

QString ClampedLabel::clamped(const QString &text, const QFont &font, int width, int lines)
{
    const QString flat =
        lines == 1 ? QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) : text;
    const QList<QPair<int, int>> wrapped = wrappedLines(flat, font, width);
    if (wrapped.size() <= lines)
        return flat;
    const QPair<int, int> last = wrapped.at(lines - 1);
    const QString head = flat.left(last.first);
    // The last line shown takes the rest of the text, cut to fit with the ellipsis.
    QString rest = flat.mid(last.first);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return head + QFontMetrics(font).elidedText(rest, Qt::ElideRight, std::max(1, width));
}

void ClampedLabel::cut()
{
    const int width = contentsRect().width();
    setText(width > 0 ? clamped(full_, font(), width, lines_) : full_);
}

int ClampedLabel::heightForWidth(int width) const
{
    const int shown =
        std::min<int>(lines_, static_cast<int>(wrappedLines(full_, font(), width).size()));
    const QMargins margins = contentsMargins();
    return std::max(1, shown) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize ClampedLabel::sizeHint() const
{
    const int width = std::max(1, QLabel::sizeHint().width());
    return {width, heightForWidth(width > 0 ? width : 200)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing()};
}

void ClampedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    cut();
}

} // namespace shell
