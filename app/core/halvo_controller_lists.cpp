// Library, notes, words and highlights lists: paged requests whose late or superseded replies
// are dropped, reloads after content changes, and opening a highlight in its book.
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace app {

namespace {

// A value that is not an array yields an empty list, and entries that are not objects are dropped,
// so the result can be shorter than the array it came from.
QList<QJsonObject> objectsOf(const QJsonValue &list)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &item : list.toArray())
        if (item.isObject())
            objects.push_back(item.toObject());
    return objects;
}

// The fallback stands in whenever jsonInteger finds no integer, so a missing or mistyped field in
// a reply never stops a page from being read.
qint64 integerOr(const QJsonValue &value, qint64 fallback)
{
    return jsonInteger(value).value_or(fallback);
}

} // namespace

// The words list restarts at offset 0 here. A tab name matching none of the four sends no request.
QCoro::Task<> HalvoController::refreshTab()
{
    const QString tab = current().tab;
    if (tab == QLatin1String("library"))
        co_await refreshLibrary();
    else if (tab == QLatin1String("notes"))
        co_await refreshNotes();
    else if (tab == QLatin1String("words"))
        co_await refreshWords(0);
    else if (tab == QLatin1String("app-settings"))
        co_await refreshSettingsTab();
}

QCoro::Task<> HalvoController::refreshSettingsTab()
{
    // Taken before the request goes out, so clearErrorSince gets the count as it stood at the
    // start and not one that includes failures raised during the wait.
    const quint64 failuresAtStart = failureCount;
    std::exception_ptr failure;
    try {
        appSettings = co_await appRequest(QString::fromLatin1("app.settings.get"));
        clearErrorSince(failuresAtStart);
        notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        listFailed(failure);
}

// Without an offset the page at libraryOffset is read again. A silent call leaves the loading flag
// alone and notifies only when there is something new to show.
QCoro::Task<> HalvoController::refreshLibrary(std::optional<qint64> offset, bool silent)
{
    const quint64 failuresAtStart = failureCount;
    if (offset)
        libraryOffset = *offset;
    // Each call takes a new number. A reply that finds a higher number in the field belongs to a
    // superseded request and is dropped.
    const qint64 generation = ++libraryGeneration;
    if (!silent) {
        loading = true;
        notify();
    }
    bool pastTheEnd = false;
    // A call that is not silent has already shown the loading state, so it must notify at the end
    // even if the page is identical.
    bool changed = !silent;
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await appRequest(
            QString::fromLatin1("app.library"),
            jsonArgs("offset", libraryOffset, "query", libraryQuery, "sort", librarySort,
                     "readingStatus", libraryReadingStatus, "withAudio", libraryWithAudio));
        // Leaves loading as it is: the newer call clears it when it finishes.
        if (libraryGeneration != generation)
            co_return;
        changed = changed || reply != libraryPage;
        libraryPage = reply;
        libraryItems = objectsOf(reply.value(QLatin1String("items")));
        // An action's own reading may have been overtaken by this one (a change event's): the
        // book information shown follows the newest page, or it would keep what it was before.
        if (bookInformation)
            mergeBookInformation();
        // With offset 60 and only 40 books left, the page comes back empty and the list is read
        // again from 0. An empty page at offset 0 is an empty library and is accepted, which ends
        // the fallback.
        pastTheEnd = libraryItems.isEmpty() && libraryOffset > 0;
        if (!pastTheEnd)
            clearErrorSince(failuresAtStart);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        listFailed(failure);
    // The nested call takes its own generation and finishes the loading state itself, so this one
    // must not go on to the code below.
    if (pastTheEnd) {
        co_await refreshLibrary(0, silent);
        co_return;
    }
    // A quiet reading that found the same page leaves the screens as they are.
    if (libraryGeneration == generation && (changed || failure || loading)) {
        loading = false;
        notify();
    }
}

void HalvoController::libraryChanged()
{
    // The first change is read at once; the ones after it at most this often, together, so a
    // scan of thousands of files does not rebuild the library after every batch.
    constexpr qint64 kIntervalMicros = 500'000;
    // A waiting timer will read this change too. Its callback empties the field before reading, so
    // that later changes can arm another.
    if (libraryChangeTimer)
        return;
    const qint64 now = scheduler_->steadyMicros();
    // With no earlier read the due time is now, which makes the first change read immediately.
    const qint64 due = lastLibraryChangeRead ? *lastLibraryChangeRead + kIntervalMicros : now;
    const auto read = [this] {
        // Recorded when the read starts, so the interval runs from start to start, however long
        // the reply takes.
        lastLibraryChangeRead = scheduler_->steadyMicros();
        start(refreshLibrary(std::nullopt, true));
    };
    if (due <= now) {
        read();
        return;
    }
    const QPointer<HalvoController> self(this);
    // Rounded up to whole milliseconds so the timer is not set short of the due time. Last read at
    // 1,000,000 and now 1,200,300 leaves 299,700 microseconds, which becomes 300 ms.
    const auto wait = std::chrono::milliseconds((due - now + 999) / 1000);
    // The read lambda holds a bare this, so the guarded pointer must be tested before it is
    // called.
    libraryChangeTimer = scheduler_->start(wait, [self, read] {
        if (!self || self->detached)
            return;
        self->libraryChangeTimer.reset();
        read();
    });
}

// Rereads the visible list quietly in place: no offset is passed, notes add no history entry, and
// words reload everything already loaded. With a book open nothing is read.
QCoro::Task<> HalvoController::_refreshContent()
{
    if (detached || bookOpen())
        co_return;
    const QString tab = current().tab;
    if (tab == QLatin1String("library"))
        co_await refreshLibrary(std::nullopt, true);
    else if (tab == QLatin1String("notes"))
        co_await refreshNotes(std::nullopt, false, true);
    else if (tab == QLatin1String("words"))
        co_await refreshWords(std::nullopt, true, true);
}

QCoro::Task<> HalvoController::refreshNotes(std::optional<qint64> offset, bool recordHistory,
                                            bool silent)
{
    const quint64 failuresAtStart = failureCount;
    // A snapshot of what is asked for. The fields can change while the reply is on its way, and
    // the reply is accepted only if they still match.
    const NotesFilter filter{notesBook, notesCategory, offset.value_or(notesOffset), notesQuery};
    const int index = locationIndex;
    // Stored before the request, so retryNotes can repeat this call after it fails.
    lastNotesOffset = filter.offset;
    lastNotesRecordHistory = recordHistory;
    const qint64 generation = ++notesGeneration;
    if (!silent)
        notesLoading = true;
    notesError.reset();
    notify();

    // Decides whether the reply still fits the screen. The location index counts only for calls
    // that record history, and the offset is compared with itself on purpose, so only book,
    // category and query can differ. The lambda hides the method of the same name, hence
    // this->current().
    auto current = [&] {
        return !detached && notesGeneration == generation &&
               (locationIndex == index || !recordHistory) &&
               NotesFilter{notesBook, notesCategory, filter.offset, notesQuery} == filter &&
               this->current().tab == QLatin1String("notes") && !bookOpen();
    };
    bool pastTheEnd = false;
    std::exception_ptr failure;
    try {
        const QJsonObject reply =
            co_await appRequest(QString::fromLatin1("app.notes"),
                                jsonArgs("offset", filter.offset, "query", filter.query, "category",
                                         filter.category, "book", filter.book));
        if (current()) {
            NotesFilter served = filter;
            // The offset named in the reply wins over the one requested, so the page number
            // follows what was really served.
            served.offset = integerOr(reply.value(QLatin1String("offset")), filter.offset);
            // A missing total counts as 0. Offset 40 with a total of 40 is past the end, while a
            // total of 41 still leaves one note on that page.
            const qint64 total = integerOr(reply.value(QLatin1String("total")), 0);
            // A page past the end (highlights were removed meanwhile) falls back to the first.
            pastTheEnd = served.offset > 0 && served.offset >= total;
            if (!pastTheEnd) {
                // A new history entry is made only when the page or filters differ from the last
                // accepted ones; reading the same page again replaces the current entry.
                if (recordHistory && served != lastNotesFilter)
                    _push(this->current().withNotes(served));
                else
                    replaceCurrent(this->current().withNotes(served));
                notesOffset = served.offset;
                lastNotesFilter = served;
                notesPage = reply;
                clearErrorSince(failuresAtStart);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current())
        notesError = failureText(failure);
    if (pastTheEnd) {
        co_await refreshNotes(0, recordHistory, silent);
        co_return;
    }
    // Tests the generation and not current(): a reply dropped because the user left the tab must
    // still end the loading state, while a superseded one leaves that to the newer call.
    if (!detached && notesGeneration == generation) {
        notesLoading = false;
        notify();
    }
}

// Repeats the last offset and history choice, but takes book, category and query from the fields
// as they are now.
QCoro::Task<> HalvoController::retryNotes()
{
    co_await refreshNotes(lastNotesOffset, lastNotesRecordHistory);
}

qint64 HalvoController::notesPageSize() const
{
    const qint64 size = integerOr(notesPage.value(QLatin1String("pageSize")), 20);
    // A page size of 0 or less would divide by zero; the runtime's default stands in for it.
    return size > 0 ? size : 20;
}

// Rounds up, so 41 notes at 20 a page make 3 pages and 40 make 2. A negative total counts as 0,
// and an empty list still has one page.
qint64 HalvoController::notesPageCount() const
{
    const qint64 total = std::max<qint64>(integerOr(notesPage.value(QLatin1String("total")), 0), 0);
    const qint64 size = notesPageSize();
    const qint64 pages = total / size + (total % size != 0 ? 1 : 0);
    return std::clamp<qint64>(pages, 1, qint64(1) << 30);
}

// Pages count from 1: offset 40 with 20 a page is page 3.
qint64 HalvoController::notesPageNumber() const
{
    return notesOffset / notesPageSize() + 1;
}

// False from the moment a filter field or the offset changes until a page for the new values has
// been accepted.
bool HalvoController::notesMatchFilters() const
{
    return lastNotesFilter == NotesFilter{notesBook, notesCategory, notesOffset, notesQuery};
}

// Ignored during a load, outside the page range, and for the page already shown. Page 3 at 20 a
// page asks for offset 40 and records history.
QCoro::Task<> HalvoController::goToNotesPage(qint64 page)
{
    if (notesLoading || page < 1 || page > notesPageCount() || page == notesPageNumber())
        co_return;
    co_await refreshNotes((page - 1) * notesPageSize(), true);
}

// Works in one of three ways: a page at offset 0 replaces the list, a later page is appended to
// it, and a reload collects pages from the start until it has as many words as the target.
QCoro::Task<> HalvoController::refreshWords(std::optional<qint64> offset, bool refreshLoaded,
                                            bool silent)
{
    const quint64 failuresAtStart = failureCount;
    if (offset)
        wordsOffset = *offset;
    // With a reload pending, a later page cannot simply be appended to the old list, so everything
    // up to and including that page is read again.
    const bool reload = refreshLoaded || (wordsReloadPending && wordsOffset > 0);
    qint64 target = 0;
    if (refreshLoaded)
        target = wordsPage.value(QLatin1String("items")).toArray().size();
    else if (reload)
        target = wordsOffset + integerOr(wordsPage.value(QLatin1String("pageSize")), 60);
    const qint64 generation = ++wordsGeneration;
    if (!silent)
        loading = true;
    notify();
    auto latest = [&] { return !detached && wordsGeneration == generation; };
    auto request = [this](qint64 from) {
        return appRequest(QString::fromLatin1("app.words"),
                          jsonArgs("offset", from, "query", wordsQuery, "book", wordsBook));
    };
    std::exception_ptr failure;
    try {
        const qint64 firstOffset = reload ? 0 : wordsOffset;
        QJsonObject reply = co_await request(firstOffset);
        QJsonObject result = reply;
        if (reload) {
            QJsonArray collected = reply.value(QLatin1String("items")).toArray();
            // Stops early when a reply has no nextOffset, since the list may have shrunk below the
            // target.
            while (collected.size() < target) {
                const std::optional<qint64> next =
                    jsonInteger(reply.value(QLatin1String("nextOffset")));
                if (!next)
                    break;
                if (!latest())
                    co_return;
                reply = co_await request(*next);
                for (const QJsonValue &item : reply.value(QLatin1String("items")).toArray())
                    collected.push_back(item);
            }
            // Built on the last reply, so its nextOffset continues after the collected words; only
            // the items are replaced by the whole collection.
            result = reply;
            result.insert(QString::fromLatin1("items"), collected);
        }
        if (!latest())
            co_return;
        // Cleared only once a current reply has arrived, so a failed request leaves the reload
        // pending for the next call.
        wordsReloadPending = false;
        if (reload) {
            // Follows the last page collected: after pages at 0 and 60 it is 60.
            wordsOffset = integerOr(result.value(QLatin1String("offset")), 0);
        } else if (integerOr(reply.value(QLatin1String("offset")), 0) != 0) {
            QJsonArray items = wordsPage.value(QLatin1String("items")).toArray();
            for (const QJsonValue &item : reply.value(QLatin1String("items")).toArray())
                items.push_back(item);
            result.insert(QString::fromLatin1("items"), items);
        }
        wordsPage = result;
        clearErrorSince(failuresAtStart);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && latest())
        listFailed(failure);
    if (latest()) {
        loading = false;
        notify();
    }
}

// Reads the open book's highlights in pages of up to 100 and shows the list after each page, so a
// long list fills in gradually.
QCoro::Task<> HalvoController::refreshAnnotations()
{
    const qint64 generation = ++highlightsGeneration;
    const std::optional<QString> session = sessionNow();
    if (!session)
        co_return;
    highlightsLoading = true;
    notify();
    auto latest = [&] { return highlightsGeneration == generation; };
    QList<QJsonObject> received;
    std::exception_ptr failure;
    try {
        for (;;) {
            // A reply that is not a page fails the load; the highlights shown stay as they were.
            const QJsonObject reply =
                co_await bridge->objectCommand(QString::fromLatin1("annotations.list"),
                                               jsonArgs("offset", received.size(), "limit", 100));
            // The session can change during the wait, and highlights of another book must not be
            // shown. The newest call then ends the loading state itself, because no later one
            // will.
            if (!latest() || !sameSession(session)) {
                if (latest()) {
                    highlightsLoading = false;
                    notify();
                }
                co_return;
            }
            // A page without its list is as malformed as no page: read as empty, it would clear
            // every highlight shown.
            const QJsonValue listed = reply.value(QLatin1String("annotations"));
            if (!listed.isArray())
                throw ReaderBridgeException(
                    QStringLiteral("invalid.reply"),
                    QStringLiteral("The reply to annotations.list has no annotations list"));
            const QList<QJsonObject> page = objectsOf(listed);
            received += page;
            // Pending previews are applied to a copy, so edits in progress stay visible while
            // received keeps the plain count that the next offset is taken from.
            QList<QJsonObject> shown = received;
            for (const auto &preview : std::as_const(pendingPreviews))
                shown = _mutateAnnotations(shown, preview.second);
            highlights = shown;
            const qint64 total = integerOr(reply.value(QLatin1String("total")), 0);
            // Never lower than what is shown: a total of 10 plus one previewed addition gives 11.
            highlightsTotal = std::max<qint64>(total, highlights.size());
            notify();
            // The empty page test ends the loop even if total promises more. A missing total
            // counts as 0 and stops it after the first page.
            if (page.isEmpty() || received.size() >= total)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && latest() && sameSession(session))
        _failed(failure);
    if (latest()) {
        highlightsLoading = false;
        notify();
    }
}

// Returns a changed copy and leaves the given list untouched. An unknown type, or an upsert
// without an annotation object, changes nothing.
QList<QJsonObject> HalvoController::_mutateAnnotations(const QList<QJsonObject> &list,
                                                       const QJsonObject &change)
{
    const QString type = change.value(QLatin1String("type")).toString();
    QList<QJsonObject> result = list;
    if (type == QLatin1String("delete")) {
        const QJsonValue id = change.value(QLatin1String("annotationId"));
        result.removeIf(
            [&](const QJsonObject &entry) { return entry.value(QLatin1String("id")) == id; });
        return result;
    }
    const QJsonValue annotation = change.value(QLatin1String("annotation"));
    if (type != QLatin1String("upsert") || !annotation.isObject())
        return result;
    const QJsonObject copy = annotation.toObject();
    // A known id is replaced where it stands, which keeps the order; a new one goes to the end.
    for (QJsonObject &entry : result) {
        if (entry.value(QLatin1String("id")) == copy.value(QLatin1String("id"))) {
            entry = copy;
            return result;
        }
    }
    result.push_back(copy);
    return result;
}

QHash<QString, qint64> HalvoController::annotationColorCounts() const
{
    // An empty list during a load does not mean zero highlights, so the previous counts are kept
    // until the first page arrives.
    if (highlights.isEmpty() && highlightsLoading)
        return lastColorCounts;
    QHash<QString, qint64> counts;
    for (const QJsonObject &highlight : highlights)
        ++counts[highlight.value(QLatin1String("category")).toString()];
    return counts;
}

// Does nothing unless the last library page reported the capability as exactly true.
QCoro::Task<> HalvoController::refreshLibraryFolders()
{
    if (libraryPage.value(QLatin1String("capabilities"))
            .toObject()
            .value(QLatin1String("refreshFolders")) != QJsonValue(true))
        co_return;
    // A second caller waits for the refresh already running and starts no other.
    if (folderRefresh_) {
        co_await folderRefresh_->settled();
        co_return;
    }
    const Completer<bool> running;
    folderRefresh_ = running;
    co_await runFolderRefresh();
    // Emptied before completion is signalled, so a waiter that resumes does not find the finished
    // refresh still registered.
    folderRefresh_.reset();
    Completer<bool> done = running;
    done.complete(true);
}

// Failures of either request are caught here, so the caller still reaches the step that releases
// those waiting. The library is read only after the folder refresh has succeeded.
QCoro::Task<> HalvoController::runFolderRefresh()
{
    std::exception_ptr failure;
    try {
        co_await appRequest(QString::fromLatin1("app.folders.refresh"));
        co_await refreshLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        _failed(failure);
}

// Resolves the highlight to its book, opens the book, moves to the highlight and, if asked, starts
// editing. Each wait is followed by a check that the user has not gone elsewhere. The item is
// taken by value because it must outlive the suspensions.
QCoro::Task<> HalvoController::openAppHighlight(QJsonObject item, OpeningFrame openingFrame,
                                                bool edit)
{
    const QJsonValue annotationValue = item.value(QLatin1String("readerAnnotationId"));
    const QJsonValue bookValue = item.value(QLatin1String("readerBookId"));
    if (openingHighlightId || bookOpen() || current().tab != QLatin1String("notes") ||
        !annotationValue.isString() || !bookValue.isString())
        co_return;
    const QString annotationId = annotationValue.toString();
    const QString bookId = bookValue.toString();
    const int index = locationIndex;
    // Also serves as the lock: while it is set, further calls return at once.
    openingHighlightId = annotationId;
    notify();
    auto stillOnTab = [&] {
        return locationIndex == index && current().tab == QLatin1String("notes") && !bookOpen();
    };
    std::exception_ptr failure;
    try {
        const QJsonObject reply =
            co_await appRequest(QString::fromLatin1("app.annotation.resolve"),
                                jsonArgs("bookId", bookId, "annotationId", annotationId));
        if (!detached && stillOnTab()) {
            const qint64 generation = openGeneration_;
            co_await openBook(reply.value(QLatin1String("book")).toObject(), openingFrame);
            // One step of the generation is taken as this opening alone. A larger step means
            // another change came in between, and the highlight must not be navigated to there.
            if (!detached && openGeneration_ == generation + 1 && current().bookId == bookId &&
                bookOpen() && !openingBookItem) {
                const std::optional<QString> session = sessionNow();
                const qint64 opened = openGeneration_;
                auto unchanged = [&] {
                    return !detached && sameSession(session) && openGeneration_ == opened;
                };
                co_await bridge->command(QString::fromLatin1("annotation.navigate"),
                                         jsonArgs("annotationId", annotationId));
                if (unchanged()) {
                    // Read after the navigation, so the stored state includes the move to the
                    // highlight.
                    const QJsonObject state = co_await bridge->state();
                    if (unchanged()) {
                        readerState = state;
                        if (edit)
                            co_await editAnnotation(
                                reply.value(QLatin1String("annotation")).toObject());
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported only to a user who is in that book or still on the notes list.
    if (failure && !detached && (current().bookId == bookId || stillOnTab()))
        _failed(failure);
    // Reached after success, failure and abandoned openings alike; left set, it would block every
    // later opening.
    openingHighlightId.reset();
    if (!detached)
        notify();
}

} // namespace app
