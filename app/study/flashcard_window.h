#pragma once

#include <QJsonObject>
#include <QList>

#include <optional>

namespace study {

// The contiguous slice of a flashcard deck that is loaded: long decks never load whole, so the
// slice keeps at most 120 cards and 2 MiB of card JSON, never dropping the card shown.
class FlashcardWindow
{
public:
    static constexpr qint64 kMaxCards = 120;
    static constexpr qint64 kMaxBytes = 0x200000;

    // Takes a page map ({items, total, offset?}) into the window, showing `target` when given. A
    // page that does not continue the window replaces it; the card shown then moves to the
    // nearest card of the new window, so that the current card is always one of the loaded ones.
    void acceptPage(const QJsonObject &page, bool append = false,
                    std::optional<qint64> requestedOffset = std::nullopt,
                    std::optional<qint64> target = std::nullopt);
    void clear();

    const QList<QJsonObject> &cards() const { return cards_; }
    qint64 windowOffset() const { return windowOffset_; }
    qint64 currentIndex() const { return currentIndex_; }
    qint64 total() const { return total_; }
    std::optional<qint64> nextOffset() const { return nextOffset_; }
    qint64 windowEnd() const { return windowOffset_ + cards_.size(); }
    bool contains(qint64 index) const { return index >= windowOffset_ && index < windowEnd(); }
    // The card shown; none while no card is loaded.
    std::optional<QJsonObject> current() const;
    // Only to an index inside the window.
    void setCurrentIndex(qint64 index);
    // Where a move by `delta` lands: clamped to the deck.
    qint64 targetOf(qint64 delta) const;

private:
    void trim();
    void clampCurrent();

    QList<QJsonObject> cards_;
    QList<qint64> sizes_;
    qint64 windowOffset_ = 0;
    qint64 currentIndex_ = 0;
    qint64 total_ = 0;
    std::optional<qint64> nextOffset_;
};

} // namespace study
