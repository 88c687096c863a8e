#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace reader {

// What the contents panel derives from the reader state: the entries, their indentation and
// which one is being read.
struct ReaderContentsOutline
{
    static constexpr int kMaxDepth = 6;

    QJsonArray entries;
    int baseLevel = 0;
    // -1 when no entry is current.
    int currentIndex = -1;

    static ReaderContentsOutline of(const QJsonObject &readerState);

    // An entry's level as a whole number, 0 when absent or not a number.
    static int levelOf(const QJsonObject &entry);
    int depthOf(const QJsonObject &entry) const;
    // The left indent of a row's title.
    static int indentFor(int depth);
    // The title shown for a bookmark: its chapter's title, else "Saved location".
    QString bookmarkTitle(const QJsonObject &bookmark) const;
    // The page text of an entry: its label, else its page, else nothing.
    static QString pageText(const QJsonObject &entry);
    // The id an entry navigates to; empty when it has none (it cannot be opened).
    static QString targetOf(const QJsonObject &entry);
};

} // namespace reader
