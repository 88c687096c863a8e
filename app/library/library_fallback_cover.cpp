#include "library/library_fallback_cover.h"

#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace library {

namespace {

const QColor kInk = QColor::fromRgba(0xFF1B2A40);
constexpr qreal kPadding = 16;
constexpr qreal kIconSize = 32;
constexpr qreal kLineHeight = 1.43;

QFont titleFont()
{
    QFont font(shell::kSerifFont);
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    return font;
}

// The title broken into at most `maxLines` centred lines, the last one cut with an ellipsis.
QStringList titleLines(const QString &title, const QFont &font, qreal width, int maxLines)
{
    if (maxLines <= 0)
        return {};
    QStringList lines;
    QTextLayout layout(title, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            const QString rest = title.mid(line.textStart());
            lines.push_back(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.push_back(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

LibraryFallbackCover::LibraryFallbackCover(const QString &title, QWidget *parent)
    : QWidget(parent)
    , title_(title)
{
    setAccessibleName(title);
}

void LibraryFallbackCover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(0xFFB6C2D3));
    gradient.setColorAt(1, QColor::fromRgba(0xFFE5EAF1));
    painter.fillRect(rect(), gradient);

    const qreal textWidth = std::max<qreal>(1, width() - 2 * kPadding);
    const QFont font = titleFont();
    const qreal lineHeight = font.pixelSize() * kLineHeight;
    // A small cover shows as many lines as fit under the icon.
    const int fitting = static_cast<int>((height() - 2 * kPadding - kIconSize - 16) / lineHeight);
    const QStringList lines =
        titleLines(title_, font, textWidth, std::clamp(fitting, 0, kMaxTitleLines));
    const qreal contentHeight = kIconSize + 16 + lines.size() * lineHeight;
    qreal y = std::max(kPadding, (height() - contentHeight) / 2);
    const QPixmap icon = shell::TessikIcon::pixmap(QStringLiteral("BookMarked"), kIconSize, kInk,
                                                   devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - kIconSize) / 2, y), icon);
    y += kIconSize + 16;
    painter.setFont(font);
    painter.setPen(kInk);
    for (const QString &line : lines) {
        painter.drawText(QRectF(kPadding, y, textWidth, lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}

} // namespace library
