#include "reader/reader_contents_outline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace reader {

namespace {

// A JSON number as a whole number; texts and other values give none.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::abs(number) > 1e15)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(number));
}

QString currentChapter(const QJsonObject &state)
{
    const QJsonValue chapter = state.value(QLatin1String("chapterId"));
    if (chapter.isString())
        return chapter.toString();
    return state.value(QLatin1String("position"))
        .toObject()
        .value(QLatin1String("currentChapterId"))
        .toString();
}

} // namespace

ReaderContentsOutline ReaderContentsOutline::of(const QJsonObject &readerState)
{
    ReaderContentsOutline outline;
    const QJsonObject book = readerState.value(QLatin1String("book")).toObject();
    for (const QJsonValue &entry : book.value(QLatin1String("tableOfContents")).toArray()) {
        if (entry.isObject())
            outline.entries.append(entry);
    }
    if (outline.entries.isEmpty())
        return outline;
    int base = std::numeric_limits<int>::max();
    for (const QJsonValue &entry : outline.entries)
        base = std::min(base, levelOf(entry.toObject()));
    outline.baseLevel = base;

    const bool pdf = book.value(QLatin1String("format")) == QJsonValue(QStringLiteral("pdf"));
    const qint64 page = wholeNumber(readerState.value(QLatin1String("page"))).value_or(0);
    const QString chapter = currentChapter(readerState);
    for (int i = 0; i < outline.entries.size(); ++i) {
        const QJsonObject entry = outline.entries.at(i).toObject();
        const std::optional<qint64> entryPage = wholeNumber(entry.value(QLatin1String("page")));
        const bool current = pdf ? entryPage && *entryPage <= page
                                 : !targetOf(entry).isEmpty() && targetOf(entry) == chapter;
        if (current)
            outline.currentIndex = i;
    }
    return outline;
}

int ReaderContentsOutline::levelOf(const QJsonObject &entry)
{
    const qint64 level = wholeNumber(entry.value(QLatin1String("level"))).value_or(0);
    return static_cast<int>(std::clamp<qint64>(level, -1000000, 1000000));
}

int ReaderContentsOutline::depthOf(const QJsonObject &entry) const
{
    return std::max(0, levelOf(entry) - baseLevel);
}

int ReaderContentsOutline::indentFor(int depth)
{
    return std::min(depth, kMaxDepth) * 12 + 13;
}

QString ReaderContentsOutline::bookmarkTitle(const QJsonObject &bookmark) const
{
    const QJsonValue chapter = bookmark.value(QLatin1String("chapterId"));
    for (const QJsonValue &entry : entries) {
        const QJsonObject map = entry.toObject();
        if (chapter.isString() && map.value(QLatin1String("id")) == chapter)
            return map.value(QLatin1String("title")).toString();
    }
    return QStringLiteral("Saved location");
}

QString ReaderContentsOutline::pageText(const QJsonObject &entry)
{
    const QJsonValue label = entry.value(QLatin1String("pageLabel"));
    if (label.isString())
        return label.toString();
    if (const std::optional<qint64> page = wholeNumber(entry.value(QLatin1String("page"))))
        return QString::number(*page);
    return {};
}

QString ReaderContentsOutline::targetOf(const QJsonObject &entry)
{
    return entry.value(QLatin1String("id")).toString();
}

} // namespace reader
