#include "study/flashcard_window.h"

#include "core/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <numeric>

namespace study {

void FlashcardWindow::acceptPage(const QJsonObject &page, bool append,
                                 std::optional<qint64> requestedOffset,
                                 std::optional<qint64> target)
{
    if (target)
        currentIndex_ = *target;
    const qint64 fallback = requestedOffset.value_or(append ? windowEnd() : 0);
    const qint64 start = std::max<qint64>(
        app::jsonInteger(page.value(QLatin1String("offset"))).value_or(fallback), 0);
    if (!append || start != windowEnd()) {
        cards_.clear();
        sizes_.clear();
        windowOffset_ = start;
    }
    for (const QJsonValue &item : page.value(QLatin1String("items")).toArray()) {
        const QJsonObject card = item.toObject();
        cards_.append(card);
        sizes_.append(QJsonDocument(card).toJson(QJsonDocument::Compact).size());
    }
    total_ = std::max<qint64>(app::jsonInteger(page.value(QLatin1String("total"))).value_or(0), 0);
    clampCurrent();
    trim();
    nextOffset_ = windowEnd() < total_ ? std::optional<qint64>(windowEnd()) : std::nullopt;
}

void FlashcardWindow::clampCurrent()
{
    if (!cards_.isEmpty())
        currentIndex_ = std::clamp(currentIndex_, windowOffset_, windowEnd() - 1);
}

void FlashcardWindow::trim()
{
    qint64 bytes = std::accumulate(sizes_.begin(), sizes_.end(), qint64(0));
    while (cards_.size() > 1 && (cards_.size() > kMaxCards || bytes > kMaxBytes)) {
        if (currentIndex_ > windowOffset_) {
            bytes -= sizes_.takeFirst();
            cards_.removeFirst();
            ++windowOffset_;
        } else if (windowEnd() - 1 > currentIndex_) {
            bytes -= sizes_.takeLast();
            cards_.removeLast();
        } else {
            break;
        }
    }
}

void FlashcardWindow::clear()
{
    *this = FlashcardWindow();
}

std::optional<QJsonObject> FlashcardWindow::current() const
{
    if (!contains(currentIndex_))
        return std::nullopt;
    return cards_.at(currentIndex_ - windowOffset_);
}

void FlashcardWindow::setCurrentIndex(qint64 index)
{
    if (contains(index))
        currentIndex_ = index;
}

qint64 FlashcardWindow::targetOf(qint64 delta) const
{
    return std::clamp<qint64>(currentIndex_ + delta, 0, std::max<qint64>(total_ - 1, 0));
}

} // namespace study
