/*
 * Converts between the reader's text and rate and what the speech daemon takes. speechMarkup
 * writes word offsets as mark names and markOffset reads them back, so both must keep to plain
 * decimal digits.
 */
#include "speech_markup.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendEscaped(QString &out, QStringView piece)
{
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        // A pair is copied whole, since each half alone would be replaced by a space below.
        if (c.isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
            out.append(c).append(piece[i + 1]);
            ++i;
            continue;
        }
        switch (c.unicode()) {
        case u'&':
            out.append(u"&amp;");
            break;
        case u'<':
            out.append(u"&lt;");
            break;
        case u'>':
            out.append(u"&gt;");
            break;
        case u'"':
            out.append(u"&quot;");
            break;
        case u'\'':
            out.append(u"&apos;");
            break;
        default:
            // A lone surrogate or a control character would make the document unreadable.
            out.append(isXmlCharacter(c.unicode()) && !c.isSurrogate() ? c : QChar(u' '));
        }
    }
}

} // namespace

QByteArray speechMarkup(const QString &text)
{
    QString out = QStringLiteral("<speak>");
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    qsizetype written = 0;
    for (qsizetype at = words.position(); at != -1; at = words.toNextBoundary()) {
        // Boundaries that begin no word are skipped, and the text there joins the piece before the
        // next mark. "Hi, you" becomes mark 0, "Hi, ", mark 4, "you".
        if (!(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            continue;
        appendEscaped(out, QStringView(text).mid(written, at - written));
        out.append(QStringLiteral("<mark name=\"%1\"/>").arg(at));
        written = at;
    }
    appendEscaped(out, QStringView(text).mid(written));
    out.append(u"</speak>");
    return out.toUtf8();
}

std::optional<int> markOffset(QByteArrayView name)
{
    // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
    if (name.isEmpty() || name.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int speechDispatcherRate(double multiple, VoiceRateScale scale)
{
    // Computed in single precision, as the speed the voice is asked for.
    const float speed =
        std::clamp(static_cast<float>(multiple) * scale.normal, scale.minimum, scale.maximum);
    // Each side of normal has its own span. For 1.5 the speed is 255, and 85 of 279 gives 30; for
    // 0.5 it is 85, and -85 of 90 gives -94.
    const float span =
        speed <= scale.normal ? scale.normal - scale.minimum : scale.maximum - scale.normal;
    const float rate = span > 0.0F ? (speed - scale.normal) / span * 100.0F : 0.0F;
    return std::clamp(static_cast<int>(std::lround(rate)), -100, 100);
}
