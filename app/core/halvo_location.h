#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace app {

// The Highlights tab filter an entry stands for.
struct NotesFilter
{
    QString book;
    QString category;
    qint64 offset = 0;
    QString query;

    bool operator==(const NotesFilter &) const = default;
};

// The contents entry studied with flashcards.
struct ContentsStudy
{
    QString id;
    QString title;
    qint64 tocIndex = 0;

    bool operator==(const ContentsStudy &) const = default;
};

// On this platform: a plain value of the navigation stack, in the core library.
// One entry of the navigation stack. Entries are shared immutably: the stack holds them by
// pointer, so "the very entry that was current" can be told apart from an equal copy.
struct HalvoLocation
{
    std::optional<QString> bookId;
    QStringList overlays;
    bool selection = false;
    bool controlsVisible = false;
    QString tab = QStringLiteral("library");
    std::optional<NotesFilter> notes;
    std::optional<ContentsStudy> contentsStudy;

    bool operator==(const HalvoLocation &) const = default;

    // Copies that change one field; the book id and the tab never change, and a copy can never
    // clear the notes filter or the contents study.
    HalvoLocation withOverlays(QStringList names) const;
    HalvoLocation withOverlay(const QString &name) const;
    HalvoLocation withSelection(bool value) const;
    HalvoLocation withControlsVisible(bool value) const;
    HalvoLocation withNotes(NotesFilter filter) const;
    HalvoLocation withContentsStudy(ContentsStudy study) const;

    bool hasOverlay(const QString &name) const { return overlays.contains(name); }
    std::optional<QString> topOverlay() const;
    bool hasAccountOverlay() const;
};

using LocationRef = std::shared_ptr<const HalvoLocation>;

inline LocationRef makeLocation(HalvoLocation location)
{
    return std::make_shared<const HalvoLocation>(std::move(location));
}

} // namespace app
