// Navigation stack and overlays: pushes, moves through the stack and what each move closes,
// reopens and reloads.
#include "core/account_session.h"
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"

#include <QSet>

#include <utility>

namespace app {

namespace {

// The overlays that exist on the library side; any other name needs an open book.
const QSet<QString> &librarySideOverlays()
{
    static const QSet<QString> names{QString::fromLatin1("book-info"),
                                     QString::fromLatin1("book-edit"),
                                     QString::fromLatin1("book-date"),
                                     QString::fromLatin1("book-removal-options"),
                                     QString::fromLatin1("discard-book-information"),
                                     QString::fromLatin1("remove-book"),
                                     QString::fromLatin1("delete-book-data"),
                                     QString::fromLatin1("cloud-delete"),
                                     QString::fromLatin1("notes-book"),
                                     QString::fromLatin1("notes-page"),
                                     QString::fromLatin1("words-book"),
                                     QString::fromLatin1("flashcards"),
                                     QString::fromLatin1("library-sort"),
                                     QString::fromLatin1("library-filter"),
                                     QString::fromLatin1("language"),
                                     QString::fromLatin1("account-signin"),
                                     QString::fromLatin1("account-create"),
                                     QString::fromLatin1("account-reset"),
                                     QString::fromLatin1("account-delete"),
                                     QString::fromLatin1("remove-folder"),
                                     QString::fromLatin1("import-replacement")};
    return names;
}

bool leaves(const HalvoLocation &from, const HalvoLocation &to, const QString &name)
{
    return from.hasOverlay(name) && !to.hasOverlay(name);
}

} // namespace

void HalvoController::_push(HalvoLocation location)
{
    while (locations.size() > locationIndex + 1)
        locations.removeLast();
    QSet<QString> shown;
    for (const LocationRef &entry : std::as_const(locations))
        if (entry->bookId)
            shown.insert(*entry->bookId);
    if (location.bookId)
        shown.insert(*location.bookId);
    for (const QString &id : openedBooks.keys())
        if (!shown.contains(id))
            openedBooks.remove(id);
    locations.push_back(makeLocation(std::move(location)));
    ++locationIndex;
    notify();
}

bool HalvoController::stillAt(const LocationRef &entry) const
{
    if (currentRef() == entry)
        return true;
    return locationIndex > 0 && locations[locationIndex - 1] == entry && !entry->controlsVisible &&
           current() == entry->withControlsVisible(true);
}

QCoro::Task<> HalvoController::overlay(QString name)
{
    if (!bookOpen() && !librarySideOverlays().contains(name))
        co_return;
    if (current().hasOverlay(name))
        co_return;
    const LocationRef entry = currentRef();
    const std::optional<QString> session = sessionNow();
    // After a wait the user may have moved on; the panel then belongs to nobody.
    auto movedOn = [&] { return detached || !stillAt(entry) || !sameSession(session); };
    std::exception_ptr failure;
    try {
        if (name == QLatin1String("annotate") && !editingAnnotation && selection) {
            annotationEditorSelection = *selection;
            openingAnnotationEditor = true;
            std::exception_ptr editorFailure;
            try {
                co_await bridge->command(QString::fromLatin1("annotation.editor.open"));
            } catch (...) {
                editorFailure = std::current_exception();
            }
            openingAnnotationEditor = false;
            if (editorFailure)
                std::rethrow_exception(editorFailure);
            if (movedOn())
                co_return;
            const QJsonValue annotation = [&] {
                return annotationEditorSelection
                           ? annotationEditorSelection->value(QLatin1String("annotation"))
                           : QJsonValue();
            }();
            if (annotation.isObject())
                editingAnnotation = annotation.toObject();
        }
        if (name == QLatin1String("audio")) {
            co_await bridge->command(QString::fromLatin1("audio.interruption"),
                                     jsonArgs("open", true));
            if (movedOn())
                co_return;
        }
        _push(current().withOverlay(name));
        if (name == QLatin1String("highlights"))
            start(refreshAnnotations());
        if (name == QLatin1String("audio"))
            start([](HalvoController *self) -> QCoro::Task<> {
                co_await self->command(QString::fromLatin1("audio.settings.get"));
            }(this));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        _failed(failure);
}

bool HalvoController::_allowAnnotationDismiss()
{
    if (annotationDraftDirty && annotationDraftDirty()) {
        start(overlay(QString::fromLatin1("discard-highlight")));
        return false;
    }
    return true;
}

bool HalvoController::_allowBookInformationDismiss()
{
    if (mutating)
        return false;
    if (bookInformationDirty && bookInformationDirty()) {
        start(overlay(QString::fromLatin1("discard-book-information")));
        return false;
    }
    return true;
}

QCoro::Task<bool> HalvoController::back(bool discardAnnotation, bool discardBookInformation)
{
    const std::optional<QString> top = current().topOverlay();
    if (!discardAnnotation && top == QLatin1String("annotate") && !_allowAnnotationDismiss())
        co_return true;
    if (!discardBookInformation && top == QLatin1String("book-edit") &&
        !_allowBookInformationDismiss())
        co_return true;
    const int from = pendingRestoreIndex.value_or(locationIndex);
    if (from != 0) {
        co_await _backTo(from - 1, discardAnnotation, discardBookInformation);
        co_return true;
    }
    co_return pendingRestoreIndex.has_value() || restoring;
}

QCoro::Task<> HalvoController::_backTo(int index, bool discardAnnotation,
                                       bool discardBookInformation)
{
    const bool valid = index >= 0 && index < locations.size();
    auto targetHas = [&](const QString &name) {
        return valid && locations[index]->hasOverlay(name);
    };
    if (!discardAnnotation && current().hasOverlay(QString::fromLatin1("annotate")) &&
        !targetHas(QString::fromLatin1("annotate")) && !_allowAnnotationDismiss())
        co_return;
    if (!discardBookInformation && current().hasOverlay(QString::fromLatin1("book-edit")) &&
        !targetHas(QString::fromLatin1("book-edit")) && !_allowBookInformationDismiss())
        co_return;
    discardingAnnotation = discardAnnotation;
    discardingBookInformation = discardBookInformation;
    std::exception_ptr failure;
    try {
        co_await _enqueueRestore(index);
    } catch (...) {
        failure = std::current_exception();
    }
    discardingAnnotation = false;
    discardingBookInformation = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HalvoController::_enqueueRestore(int index)
{
    const qint64 generation = ++restoreGeneration;
    pendingRestoreIndex = index;
    std::exception_ptr failure;
    try {
        const std::function<QCoro::Task<>()> step = [this, index] { return _restore(index); };
        co_await restoreChain_.run(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (restoreGeneration == generation)
        pendingRestoreIndex.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HalvoController::_restore(int index)
{
    if (index < 0 || index >= locations.size())
        co_return;
    {
        const HalvoLocation &from = current();
        const HalvoLocation &at = *locations[index];
        if (!discardingBookInformation && leaves(from, at, QString::fromLatin1("book-edit")) &&
            (mutating || (bookInformationDirty && bookInformationDirty()))) {
            _allowBookInformationDismiss();
            co_return;
        }
        if (!discardingAnnotation && leaves(from, at, QString::fromLatin1("annotate")) &&
            annotationDraftDirty && annotationDraftDirty()) {
            _allowAnnotationDismiss();
            co_return;
        }
        if (accountSession && accountSession->busy() && from.hasAccountOverlay() &&
            !at.hasAccountOverlay()) {
            // Like the runtime's closing commands, a failed cancel is shown but does not keep
            // the user on the account screen.
            std::exception_ptr failure;
            try {
                co_await accountSession->cancelPending();
            } catch (...) {
                failure = std::current_exception();
            }
            if (detached || index >= locations.size())
                co_return;
            if (failure)
                closingFailure_ = failure;
        }
    }

    restoring = true;
    std::exception_ptr failure;
    try {
        co_await applyMove(index);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of the move itself is the one to show; a closing failure otherwise, after the
    // move has cleared the error line of the entry it left.
    const std::exception_ptr closing = std::exchange(closingFailure_, nullptr);
    if (failure)
        _failed(failure);
    else if (closing)
        _failed(closing);
    restoring = false;
    notify();
}

QCoro::Task<> HalvoController::applyMove(int index)
{
    const LocationRef from = currentRef();
    while (index > 0 && !selection) {
        const HalvoLocation &entry = *locations[index];
        const HalvoLocation &below = *locations[index - 1];
        if (!entry.selection || entry.controlsVisible != below.controlsVisible ||
            !entry.overlays.isEmpty() || entry.bookId != from->bookId)
            break;
        --index;
    }
    const LocationRef to = locations[index];
    const bool bookChanged = to->bookId != from->bookId;

    if (leaves(*from, *to, QString::fromLatin1("font-import")) && pendingFontSelection &&
        pendingFontSelection->value(QLatin1String("bookId")) == bookIdValue(from->bookId))
        co_await cancelFontSelection();
    auto keeps = [&](const QString &name) { return to->hasOverlay(name) && !bookChanged; };
    if (!keeps(QString::fromLatin1("flashcard-page-range")))
        flashcardPageRangeChoice.reset();
    if (!keeps(QString::fromLatin1("flashcard-sources")))
        flashcardSourcesChoice.reset();
    if (!keeps(QString::fromLatin1("settings")))
        preferenceKeys.clear();
    if (!keeps(QString::fromLatin1("bookmark-actions"))) {
        bookmarkActionsBlockId.reset();
        bookmarkActionsRect.reset();
    }
    if (!keeps(QString::fromLatin1("toc-actions"))) {
        tocActionsEntry.reset();
        tocActionsRect.reset();
    }
    if (leaves(*from, *to, QString::fromLatin1("vocabulary-pack"))) {
        ++packPanelGeneration;
        packPanelBusy = false;
        packPanelError.reset();
    }

    // A book still opening (in any of its steps) is abandoned when the move leaves that book, so
    // its late steps push no entries elsewhere.
    if ((openingBookItem || openingBook) && bookChanged) {
        co_await abandonOpen(index);
        co_return;
    }

    co_await closeLeftOverlays(*from, *to);

    if (bookChanged) {
        resetHighlights();
        if (!to->bookId) {
            locationIndex = index;
            selection.reset();
            notify();
        }
        co_await bridge->close();
        readerState = {};
        if (to->bookId)
            readerState = co_await bridge->open(bookRecord(*to->bookId));
    }

    if (to->bookId && !isPdf() && (bookChanged || controlsVisible() != to->controlsVisible)) {
        co_await bridge->command(QString::fromLatin1("ui.controls"),
                                 controlsArgs(to->controlsVisible));
        patchReaderState(QString::fromLatin1("controlsVisible"), to->controlsVisible);
    }

    if (index >= locations.size())
        co_return; // the stack was cut below the target meanwhile
    locationIndex = index;
    if (to->hasOverlay(QString::fromLatin1("highlights")) &&
        !from->hasOverlay(QString::fromLatin1("highlights")))
        start(refreshAnnotations());
    lastError.reset();

    const bool tabChanged = bookChanged || from->tab != to->tab || from->notes != to->notes;
    if (tabChanged && !to->bookId) {
        if (to->tab == QLatin1String("notes") && to->notes) {
            notesOffset = to->notes->offset;
            notesQuery = to->notes->query;
            notesBook = to->notes->book;
            notesCategory = to->notes->category;
        }
        co_await refreshTab();
    }
}

QJsonObject HalvoController::bookRecord(const QString &bookId) const
{
    if (const auto it = openedBooks.constFind(bookId); it != openedBooks.constEnd())
        return *it;
    for (const QJsonObject &item : libraryItems)
        if (item.value(QLatin1String("id")) == QJsonValue(bookId))
            return item;
    throw ReaderBridgeException(QString::fromLatin1("missing.book"),
                                QString::fromLatin1("The book is no longer in the library"));
}

QCoro::Task<> HalvoController::abandonOpen(int index)
{
    ++openGeneration_;
    openingBookItem.reset();
    readerState = {};
    locationIndex = index;
    notify();
    std::exception_ptr failure;
    try {
        co_await bridge->close();
    } catch (...) {
        failure = std::current_exception();
    }
    openingBook = false;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HalvoController::closeLeftOverlays(HalvoLocation from, HalvoLocation to)
{
    if (leaves(from, to, QString::fromLatin1("highlights"))) {
        ++highlightsGeneration;
        lastColorCounts = annotationColorCounts();
        highlightsLoading = false;
        highlights.clear();
        pendingPreviews.clear();
    }
    auto dismiss = [this](const QString &target) {
        return sendClosing(QString::fromLatin1("ui.dismiss"), jsonArgs("target", target));
    };
    if (leaves(from, to, QString::fromLatin1("search"))) {
        co_await sendClosing(QString::fromLatin1("search.cancel"), QJsonObject());
        co_await dismiss(QString::fromLatin1("search"));
    }
    if (leaves(from, to, QString::fromLatin1("audio")))
        co_await sendClosing(QString::fromLatin1("audio.interruption"), jsonArgs("open", false));
    if (leaves(from, to, QString::fromLatin1("ai")))
        co_await sendClosing(QString::fromLatin1("ai.close"), QJsonObject());
    if (leaves(from, to, QString::fromLatin1("import-replacement"))) {
        co_await sendClosing(QString::fromLatin1("import.cancelReplacement"), QJsonObject());
        importReplacement.reset();
    }
    for (const char *name : {"image", "external-link", "vocabulary", "annotate"})
        if (leaves(from, to, QString::fromLatin1(name)))
            co_await dismiss(QString::fromLatin1(name));
    if (from.selection && !to.selection && selection && sessionNow()) {
        const std::optional<QJsonObject> cleared = selection;
        co_await sendClosing(QString::fromLatin1("selection.clear"), QJsonObject());
        if (selection == cleared)
            selection.reset();
    }
}

// What a left overlay asks of the runtime must never keep the user in it: a failure is kept to
// be shown once the move is done, and the move goes on.
QCoro::Task<> HalvoController::sendClosing(QString type, QJsonObject args)
{
    std::exception_ptr failure;
    try {
        co_await bridge->command(type, std::move(args));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !closingFailure_)
        closingFailure_ = failure;
}

QCoro::Task<bool> HalvoController::systemBack()
{
    const int from = pendingRestoreIndex.value_or(locationIndex);
    if (appSettings.value(QLatin1String("androidNative")) == QJsonValue(true) && from > 1 &&
        from < locations.size()) {
        const HalvoLocation &top = *locations[from];
        const HalvoLocation &below = *locations[from - 1];
        if (top.bookId && top.bookId == below.bookId && top.overlays.isEmpty() &&
            below.overlays.isEmpty() && !top.selection && !below.selection &&
            top.controlsVisible != below.controlsVisible && top.tab == below.tab &&
            top.notes == below.notes && top.contentsStudy == below.contentsStudy) {
            co_await _backTo(from - 2);
            co_return true;
        }
    }
    co_return co_await back();
}

QCoro::Task<> HalvoController::leaveBook()
{
    if (!bookOpen())
        co_return;
    const std::optional<QString> shown = current().bookId;
    int target = locationIndex - 1;
    while (target > 0 && locations[target]->bookId == shown)
        --target;
    co_await _backTo(std::max(target, 0));
}

QCoro::Task<> HalvoController::selectTab(QString tab)
{
    if (bookOpen() || tab == current().tab || !current().overlays.isEmpty())
        co_return;
    HalvoLocation entry;
    entry.tab = tab;
    if (tab == QLatin1String("notes"))
        entry.notes = NotesFilter{notesBook, notesCategory, notesOffset, notesQuery};
    _push(entry);
    co_await refreshTab();
}

QCoro::Task<> HalvoController::dismissContents()
{
    const int from = pendingRestoreIndex.value_or(locationIndex);
    const std::optional<QString> shown = current().bookId;
    int stop = from;
    while (stop > 0) {
        const HalvoLocation &entry = *locations[stop];
        if (entry.bookId != shown || (!entry.hasOverlay(QString::fromLatin1("toc")) &&
                                      !entry.hasOverlay(QString::fromLatin1("toc-bookmarks"))))
            break;
        --stop;
    }
    if (stop < from)
        co_await _backTo(stop);
}

QCoro::Task<> HalvoController::discardBookInformationDraft()
{
    if (current().topOverlay() != QLatin1String("discard-book-information"))
        co_return;
    co_await back();
    if (current().topOverlay() == QLatin1String("book-edit"))
        co_await back(false, true);
}

QCoro::Task<> HalvoController::discardAnnotationDraft()
{
    if (current().topOverlay() != QLatin1String("discard-highlight"))
        co_return;
    co_await back();
    if (current().topOverlay() == QLatin1String("annotate"))
        co_await back(true, false);
}

} // namespace app
