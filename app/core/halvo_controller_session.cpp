// Reader session and runtime events: opening a book, keeping the reader state current from the
// runtime's events, and turning the runtime's requests into navigation.
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"

#include <QMetaObject>
#include <QPointer>
#include <QSet>

namespace app {

QCoro::Task<> HalvoController::openBook(QJsonObject book, OpeningFrame openingFrame)
{
    if (openingBook || restoring)
        co_return;
    if (book.value(QLatin1String("linked")).toObject().value(QLatin1String("missing")) ==
        QJsonValue(true)) {
        bookInformation = book;
        co_await overlay(QString::fromLatin1("book-info"));
        co_return;
    }
    const QString bookId = book.value(QLatin1String("id")).toString();
    openingBook = true;
    const qint64 generation = ++openGeneration_;
    openingBookItem = book;
    lastError.reset();
    openedBooks.insert(bookId, book);
    // The last search's results are places in the book it ran in.
    searchResult = {};
    HalvoLocation entry;
    entry.bookId = bookId;
    entry.tab = current().tab;
    entry.notes = current().notes;
    _push(entry);
    const LocationRef opened = currentRef();

    auto stale = [this, generation] { return openGeneration_ != generation; };
    std::exception_ptr failure;
    try {
        if (openingFrame)
            co_await openingFrame();
        if (stale())
            co_return;
        if (sessionNow())
            co_await bridge->close();
        co_await bridge->ready();
        if (stale())
            co_return;
        // The pages are laid out once, between the bars as they are now: heights told after the
        // open would lay the first section out a second time before its page could show.
        co_await bridge->command(QString::fromLatin1("ui.controls"), chromeArgs());
        if (stale())
            co_return;
        const QJsonObject state = co_await bridge->open(book);
        if (stale())
            co_return;
        readerState = state;
        resetHighlights();
        // Results of another book's search are not this book's.
        searchResult = {};
        runningSearch.reset();
        ++searchGeneration;
        selection.reset();
        // The first page is drawn once "open" answers: it shows now, and nothing below holds it.
        openingBookItem.reset();
        notify();
        if (!isPdf()) {
            co_await bridge->command(QString::fromLatin1("ui.controls"),
                                     controlsArgs(controlsVisible()));
            if (stale())
                co_return;
        }
        co_await refreshBookmarks();
        if (stale())
            co_return;
        std::exception_ptr openedFailure;
        try {
            co_await appRequest(QString::fromLatin1("app.book.opened"), jsonArgs("bookId", bookId));
        } catch (...) {
            openedFailure = std::current_exception();
        }
        if (openedFailure)
            _failed(openedFailure);
        // A move may have left the book while "app.book.opened" was under way.
        if (stale())
            co_return;
        // The page is shown before its last steps end, so the reader may already have opened a
        // panel over it: a chrome entry pushed now would copy that panel, which then takes two
        // dismissals to close.
        if (!isPdf() && controlsVisible() && currentRef() == opened)
            _push(current().withControlsVisible(true));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !stale()) {
        co_await back();
        _failed(failure);
    }
    if (!stale()) {
        openingBook = false;
        notify();
    }
}

QCoro::Task<> HalvoController::editAnnotation(QJsonObject annotation)
{
    editingAnnotation = annotation;
    co_await overlay(QString::fromLatin1("annotate"));
}

void HalvoController::_onEvent(const QJsonObject &event)
{
    if (detached || closing)
        return;
    const QString name = event.value(QLatin1String("event")).toString();
    const QJsonValue value = event.value(QLatin1String("value"));
    static const QHash<QString, QString> patches{
        {QString::fromLatin1("definition.changed"), QString::fromLatin1("definitionStatus")},
        {QString::fromLatin1("definition.updated"), QString::fromLatin1("highlightDefinition")},
        {QString::fromLatin1("ai.changed"), QString::fromLatin1("ai")},
        {QString::fromLatin1("bookmarks.changed"), QString::fromLatin1("bookmarks")},
        {QString::fromLatin1("position.changed"), QString::fromLatin1("position")},
        {QString::fromLatin1("preferences.changed"), QString::fromLatin1("preferences")},
        {QString::fromLatin1("font.changed"), QString::fromLatin1("fontStatus")},
        {QString::fromLatin1("audio.settings.changed"), QString::fromLatin1("audioSettings")}};
    static const QHash<QString, std::pair<QString, QString>> panels{
        {QString::fromLatin1("image.requested"),
         {QString::fromLatin1("image"), QString::fromLatin1("image")}},
        {QString::fromLatin1("external-link.requested"),
         {QString::fromLatin1("externalLink"), QString::fromLatin1("external-link")}},
        {QString::fromLatin1("vocabulary.requested"),
         {QString::fromLatin1("vocabulary"), QString::fromLatin1("vocabulary")}}};

    // The state "open" answers with replaces whatever the book's events patched before it: drawn
    // now, each patch would only hold the answer and the first page up behind a redraw.
    static const QSet<QString> replacedByOpen{QString::fromLatin1("status.changed"),
                                              QString::fromLatin1("audio.changed"),
                                              QString::fromLatin1("toc.changed")};
    const bool quiet = openingBookItem && (patches.contains(name) || replacedByOpen.contains(name));

    if (const auto patch = patches.constFind(name); patch != patches.constEnd()) {
        patchReaderState(*patch, value);
    } else if (const auto panel = panels.constFind(name); panel != panels.constEnd()) {
        if (!value.isNull() && !value.isUndefined()) {
            patchReaderState(panel->first, value);
            start(overlay(panel->second));
        }
    } else if (name == QLatin1String("back.requested")) {
        start(leaveBook());
    } else if (name == QLatin1String("app.library.changed")) {
        ++contentRevision;
        libraryChanged();
    } else if (name == QLatin1String("app.content.changed")) {
        wordsReloadPending = true;
        ++contentRevision;
        const bool catalogOnly =
            !bookOpen() && current().tab == QLatin1String("library") && value.isObject() &&
            value.toObject().value(QLatin1String("catalogChanged")) == QJsonValue(false);
        if (!catalogOnly) {
            if (initializing)
                contentRefreshQueued = true;
            else
                start(_refreshContent());
        }
    } else if (name == QLatin1String("status.changed")) {
        if (value.isObject()) {
            QJsonObject copy = readerState;
            const QJsonObject changes = value.toObject();
            for (auto it = changes.begin(); it != changes.end(); ++it)
                copy.insert(it.key(), it.value());
            readerState = copy;
        }
    } else if (name == QLatin1String("search.progress")) {
        // What the search under way found so far; its reply replaces it.
        const QJsonObject progress = value.toObject();
        const QJsonValue query = progress.value(QLatin1String("query"));
        if (runningSearch && query == QJsonValue(*runningSearch)) {
            searchResult = progress;
            notify();
        }
    } else if (name == QLatin1String("toc.changed")) {
        QJsonObject bookState = readerState.value(QLatin1String("book")).toObject();
        bookState.insert(QString::fromLatin1("tableOfContents"), value);
        patchReaderState(QString::fromLatin1("book"), bookState);
    } else if (name == QLatin1String("search.requested")) {
        if (value == QJsonValue(true) && !current().hasOverlay(QString::fromLatin1("search")))
            start(overlay(QString::fromLatin1("search")));
    } else if (name == QLatin1String("reader.drawer.requested")) {
        if (value == QJsonValue(QString::fromLatin1("highlights")) ||
            value == QJsonValue(QString::fromLatin1("toc")))
            start(_openRequestedDrawer(value.toString()));
    } else if (name == QLatin1String("annotation.preview") ||
               name == QLatin1String("annotation.rollback") ||
               name == QLatin1String("annotation.changed")) {
        applyAnnotationEvent(name, value);
    } else if (name == QLatin1String("audio.changed")) {
        QJsonObject merged = audio();
        const QJsonObject changes = value.toObject();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            merged.insert(it.key(), it.value());
        patchReaderState(QString::fromLatin1("audio"), merged);
    } else if (name == QLatin1String("controls.changed")) {
        const QJsonValue visible = value.toObject().value(QLatin1String("visible"));
        if (visible.isBool()) {
            patchReaderState(QString::fromLatin1("controlsVisible"), visible);
            applyControlsRules();
        }
    } else if (name == QLatin1String("selection.changed")) {
        if (value.isObject())
            selection = value.toObject();
        else
            selection.reset();
        applySelectionRules();
    } else if (name == QLatin1String("annotation.editor.requested")) {
        if (value.isObject() && !openingAnnotationEditor)
            start(_openRequestedAnnotation(value.toObject(), false));
    } else if (name == QLatin1String("annotation.editor.create")) {
        if (value.isObject())
            start(_openRequestedAnnotation(value.toObject(), true));
    } else if (name == QLatin1String("storage.error") || name == QLatin1String("context.error")) {
        _failed(jsonText(value));
        return; // _failed notified
    }
    if (!quiet)
        notify();
}

void HalvoController::applyAnnotationEvent(const QString &name, const QJsonValue &value)
{
    ++highlightsGeneration;
    highlightsLoading = false;
    if (!value.isObject())
        return;
    const QJsonObject change = value.toObject();
    const QString type = change.value(QLatin1String("type")).toString();
    QJsonValue id;
    if (type == QLatin1String("upsert"))
        id = change.value(QLatin1String("annotation")).toObject().value(QLatin1String("id"));
    else if (type == QLatin1String("delete"))
        id = change.value(QLatin1String("annotationId"));
    // Any other change type is not understood and must not turn into an empty highlight.
    if (!id.isString())
        return;
    const QString annotationId = id.toString();
    for (qsizetype i = 0; i < pendingPreviews.size(); ++i) {
        if (pendingPreviews[i].first == annotationId) {
            pendingPreviews.removeAt(i);
            break;
        }
    }
    if (name == QLatin1String("annotation.preview"))
        pendingPreviews.push_back({annotationId, change});
    highlights = _mutateAnnotations(highlights, change);
    if (name != QLatin1String("annotation.preview") &&
        current().hasOverlay(QString::fromLatin1("highlights")))
        start(refreshAnnotations());
}

void HalvoController::applyControlsRules()
{
    if (restoring || openingBook || !bookOpen())
        return;
    const HalvoLocation &here = current();
    const bool visible = controlsVisible();
    if (!visible && here.topOverlay() == QLatin1String("reader-tools")) {
        int target = locationIndex - 1;
        const int twoBelow = locationIndex - 2;
        if (twoBelow >= 0) {
            const HalvoLocation &below = *locations[locationIndex - 1];
            const HalvoLocation &under = *locations[twoBelow];
            if (below.overlays.isEmpty() && below.controlsVisible && under.bookId == below.bookId &&
                under.overlays.isEmpty() && !under.controlsVisible &&
                under.selection == below.selection)
                target = twoBelow;
        }
        if (target < 0)
            return;
        locations[target] = makeLocation(locations[target]->withControlsVisible(false));
        start(_backTo(target));
        return;
    }
    if (visible && !here.controlsVisible) {
        _push(here.withControlsVisible(true));
        return;
    }
    if (!visible && here.controlsVisible && here.overlays.isEmpty() && !here.selection)
        start([](HalvoController *self) -> QCoro::Task<> { co_await self->back(); }(this));
}

void HalvoController::applySelectionRules()
{
    if (restoring || openingAnnotationEditor || !bookOpen())
        return;
    const HalvoLocation &here = current();
    if (selection && !here.selection) {
        _push(here.withSelection(true));
        return;
    }
    if (!selection && here.selection && here.overlays.isEmpty())
        start([](HalvoController *self) -> QCoro::Task<> { co_await self->back(); }(this));
}

QCoro::Task<> HalvoController::_openRequestedAnnotation(QJsonObject value, bool create)
{
    if (!bookOpen() || current().hasOverlay(QString::fromLatin1("annotate")))
        co_return;
    if (!create) {
        co_await editAnnotation(value);
        co_return;
    }
    editingAnnotation.reset();
    annotationEditorSelection = jsonArgs("selection", value);
    _push(current().withOverlay(QString::fromLatin1("annotate")));
}

QCoro::Task<> HalvoController::_openRequestedDrawer(QString name)
{
    if (bookOpen())
        co_await overlay(name);
}

void HalvoController::setChromeHeight(double height, double footer)
{
    const auto same = [](double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; };
    if (same(height, chromeHeight) && same(footer, footerHeight))
        return;
    chromeHeight = height;
    footerHeight = footer;
    const std::optional<QString> session = sessionNow();
    QPointer<HalvoController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, session] {
            if (!self || !session || !self->sameSession(session) || !self->bookOpen() ||
                self->isPdf())
                return;
            self->start(self->sendChromeHeight(session));
        },
        Qt::QueuedConnection);
}

QJsonObject HalvoController::controlsArgs(bool visible) const
{
    QJsonObject args = chromeArgs();
    args.insert(QLatin1String("visible"), visible);
    return args;
}

QJsonObject HalvoController::chromeArgs() const
{
    return jsonArgs("headerHeight", chromeHeight, "footerHeight", footerHeight);
}

QCoro::Task<> HalvoController::sendChromeHeight(std::optional<QString> session)
{
    std::exception_ptr failure;
    try {
        co_await bridge->command(QString::fromLatin1("ui.controls"),
                                 controlsArgs(controlsVisible()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !detached && sameSession(session))
        _failed(failure);
}

QList<QJsonObject> HalvoController::bookmarks() const
{
    QList<QJsonObject> list;
    for (const QJsonValue &item : readerState.value(QLatin1String("bookmarks")).toArray())
        if (item.isObject())
            list.push_back(item.toObject());
    return list;
}

bool HalvoController::currentBookmarked() const
{
    const QJsonValue last =
        readerState.value(QLatin1String("position")).toObject().value(QLatin1String("lastBlockId"));
    if (last.isUndefined())
        return false;
    for (const QJsonObject &bookmark : bookmarks())
        if (bookmark.value(QLatin1String("blockId")) == last)
            return true;
    return false;
}

QCoro::Task<> HalvoController::refreshBookmarks()
{
    const std::optional<QString> session = sessionNow();
    const QJsonValue reply = co_await bridge->command(QString::fromLatin1("bookmarks.list"));
    if (!detached && sameSession(session) && bookOpen() && reply.isArray()) {
        patchReaderState(QString::fromLatin1("bookmarks"), reply);
        notify();
    }
}

QCoro::Task<> HalvoController::toggleBookmark()
{
    if (bookmarkBusy)
        co_return;
    bookmarkBusy = true;
    notify();
    const std::optional<QString> session = sessionNow();
    std::exception_ptr failure;
    try {
        co_await bridge->command(QString::fromLatin1("bookmark.toggle"));
        if (!detached && sameSession(session) && bookOpen()) {
            const QJsonObject state = co_await bridge->state();
            if (!detached && sameSession(session))
                readerState = state;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !detached && sameSession(session))
        _failed(failure);
    bookmarkBusy = false;
    if (!detached)
        notify();
}

QCoro::Task<> HalvoController::openBookmarkMenu(QString blockId, QRectF rect)
{
    bool exists = false;
    for (const QJsonObject &bookmark : bookmarks())
        exists = exists || bookmark.value(QLatin1String("blockId")) == QJsonValue(blockId);
    if (!exists || current().hasOverlay(QString::fromLatin1("bookmark-actions")))
        co_return;
    bookmarkActionsBlockId = blockId;
    bookmarkActionsRect = rect;
    co_await overlay(QString::fromLatin1("bookmark-actions"));
}

QCoro::Task<> HalvoController::removeMenuBookmark()
{
    if (!bookmarkActionsBlockId || bookmarkBusy ||
        current().topOverlay() != QLatin1String("bookmark-actions"))
        co_return;
    const std::optional<QString> session = sessionNow();
    const int index = locationIndex;
    const QString blockId = *bookmarkActionsBlockId;
    bookmarkBusy = true;
    notify();
    std::exception_ptr failure;
    try {
        const QJsonValue reply = co_await bridge->command(QString::fromLatin1("bookmark.remove"),
                                                          jsonArgs("blockId", blockId));
        if (!detached && sameSession(session)) {
            if (reply.isArray())
                patchReaderState(QString::fromLatin1("bookmarks"), reply);
            if (locationIndex == index && bookmarkActionsBlockId == blockId &&
                current().topOverlay() == QLatin1String("bookmark-actions"))
                co_await back();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !detached && sameSession(session))
        _failed(failure);
    bookmarkBusy = false;
    if (!detached)
        notify();
}

} // namespace app
