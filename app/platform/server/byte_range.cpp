#include "platform/server/byte_range.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

std::int64_t toInt64(const QString &digits)
{
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    if (!ok)
        throw std::runtime_error("Range value is out of bounds");
    return value;
}

} // namespace

QByteArray ByteRange::contentRange(std::int64_t size) const
{
    return "bytes " + QByteArray::number(qlonglong(start)) + '-' +
           QByteArray::number(qlonglong(end)) + '/' + QByteArray::number(qlonglong(size));
}

std::optional<ByteRange> parseByteRange(const QString &header, std::int64_t size)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch match = pattern.match(header);
    if (!match.hasMatch())
        return std::nullopt;
    ByteRange range;
    range.start = toInt64(match.captured(1));
    const QString last = match.captured(2);
    const std::int64_t requestedEnd = last.isEmpty() ? size - 1 : toInt64(last);
    if (range.start >= size)
        return std::nullopt;
    range.end = std::clamp<std::int64_t>(requestedEnd, 0, size - 1);
    if (range.end < range.start)
        return std::nullopt;
    return range;
}

} // namespace app
