#include "path_bytes.h"

namespace pathbytes {
namespace {

constexpr char16_t kCarried = 0xDC00;

bool carried(char16_t unit)
{
    return unit >= kCarried + 0x80 && unit <= kCarried + 0xFF;
}

// A carried byte at `at`; a low surrogate after a high one is half of a character instead.
bool carriedAt(QStringView text, qsizetype at)
{
    return carried(text[at].unicode()) && (at == 0 || !text[at - 1].isHighSurrogate());
}

bool continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF are not).
int sequenceAt(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype index) {
        return index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
    };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int index = 2; index < length; ++index) {
        if (!continuation(byte(at + index)))
            return 0;
    }
    return length;
}

} // namespace

QString text(const QByteArray &bytes)
{
    QString result;
    result.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = sequenceAt(bytes, at);
        if (length == 0) {
            result.append(QChar(char16_t(kCarried + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
        result.append(QString::fromUtf8(bytes.constData() + at, length));
        at += length;
    }
    return result;
}

QByteArray bytes(const QString &text)
{
    QByteArray result;
    result.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !carriedAt(text, at))
            continue;
        result.append(QStringView(text).mid(start, at - start).toUtf8());
        if (at < text.size())
            result.append(static_cast<char>(text[at].unicode() - kCarried));
        start = at + 1;
    }
    return result;
}

bool isUtf8(const QString &text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (carriedAt(text, at))
            return false;
    }
    return true;
}

QString shown(const QString &text)
{
    QString result = text;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (carriedAt(text, at))
            result[at] = QChar::ReplacementCharacter;
    }
    return result;
}

QString escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (carriedAt(text, at)) {
            result +=
                QLatin1Char('%') + QString::number(text[at].unicode() - kCarried, 16).toUpper();
        } else if (text[at] == QLatin1Char('%')) {
            result += QStringLiteral("%25");
        } else {
            result += text[at];
        }
    }
    return result;
}

} // namespace pathbytes
