#include "ui/clamped_label.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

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

// The first `count` wrapped lines of a text, with a line break where a line ends inside a word:
// the label itself wraps only between words, and would run a long word past its edge.
QString breakingInsideWords(const QString &text, const QList<QPair<int, int>> &lines, int count)
{
    QString joined;
    for (int i = 0; i < count; ++i) {
        const QString line = text.mid(lines.at(i).first, lines.at(i).second);
        joined += line;
        if (i + 1 < lines.size() && !line.isEmpty() && !line.back().isSpace())
            joined += QLatin1Char('\n');
    }
    return joined;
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

void ClampedLabel::setLines(int lines)
{
    lines = std::max(1, lines);
    if (lines == lines_)
        return;
    lines_ = lines;
    setWordWrap(lines_ > 1);
    cut();
    updateGeometry();
}

int ClampedLabel::shownLines() const
{
    const int width = contentsRect().width();
    if (width <= 0 || full_.isEmpty())
        return 0;
    return std::min<int>(lines_, static_cast<int>(wrappedLines(full_, font(), width).size()));
}

QString ClampedLabel::clamped(const QString &text, const QFont &font, int width, int lines)
{
    const QString flat =
        lines == 1 ? QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) : text;
    const QList<QPair<int, int>> wrapped = wrappedLines(flat, font, width);
    if (wrapped.size() <= lines)
        return breakingInsideWords(flat, wrapped, static_cast<int>(wrapped.size()));
    const QPair<int, int> last = wrapped.at(lines - 1);
    const QString head = breakingInsideWords(flat, wrapped, lines - 1);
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
    // The whole text's width, never the cut one's: a label cut narrow would otherwise ask to
    // stay narrow. A line wraps where its last letter reaches past the width (a "y" leans out
    // of its advance), so that reach is counted, and the width rounded up.
    const QFontMetricsF metrics(font());
    qreal natural = 0;
    for (const QString &line : full_.split(QLatin1Char('\n'))) {
        const qreal overhang = line.isEmpty() ? 0 : std::max(0.0, -metrics.rightBearing(line.back()));
        natural = std::max(natural, metrics.horizontalAdvance(line) + overhang);
    }
    const QMargins margins = contentsMargins();
    const int width =
        std::max(1, static_cast<int>(std::ceil(natural)) + margins.left() + margins.right());
    return {width, heightForWidth(width)};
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
