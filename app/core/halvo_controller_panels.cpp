// Reader panel actions: the selected-text menu, search, the AI panel, the contents menu and its
// follow-ups, the text settings' option menus and the flashcard pickers.
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"

namespace app {

namespace {

ContentsStudy contentsStudyOf(const QJsonObject &entry)
{
    return ContentsStudy{entry.value(QLatin1String("id")).toString(),
                         entry.value(QLatin1String("title")).toString(),
                         jsonInteger(entry.value(QLatin1String("tocIndex"))).value_or(0)};
}

} // namespace

QCoro::Task<> HalvoController::quickHighlight(QString category)
{
    const QJsonObject annotation = [&] {
        return selection ? selection->value(QLatin1String("annotation")).toObject() : QJsonObject();
    }();
    const bool highlighted = !annotation.isEmpty();
    if (highlighted && annotation.value(QLatin1String("category")) == QJsonValue(category)) {
        if (!annotation.value(QLatin1String("note")).toString().trimmed().isEmpty()) {
            editingAnnotation = annotation;
            co_await overlay(QString::fromLatin1("delete-highlight"));
            co_return;
        }
        co_await command(QString::fromLatin1("annotation.delete"),
                         jsonArgs("annotationId", annotation.value(QLatin1String("id"))));
        co_return;
    }
    const QString note = annotation.value(QLatin1String("note")).toString();
    co_await command(QString::fromLatin1("selection.highlight"),
                     jsonArgs("category", category, "note", note));
}

QCoro::Task<> HalvoController::highlightVocabulary(std::optional<QString> entryId)
{
    const QJsonValue vocabularySelection =
        readerState.value(QLatin1String("vocabulary")).toObject().value(QLatin1String("selection"));
    if (!vocabularySelection.isObject() || current().hasOverlay(QString::fromLatin1("annotate")))
        co_return;
    const std::optional<QString> session = sessionNow();
    const int index = locationIndex;
    const std::optional<QString> shown = current().bookId;
    const QJsonObject args = [&] {
        return entryId ? jsonArgs("entryId", *entryId) : QJsonObject();
    }();
    // The word becomes the page's selection while the command runs: that is this editor's
    // selection, not one to show the selected-text menu for.
    openingAnnotationEditor = true;
    const bool ok = co_await command(QString::fromLatin1("vocabulary.highlight"), args);
    openingAnnotationEditor = false;
    if (!ok || detached || !sameSession(session) || current().bookId != shown ||
        locationIndex != index || current().topOverlay() != QLatin1String("vocabulary"))
        co_return;
    editingAnnotation.reset();
    annotationEditorSelection = jsonArgs("selection", vocabularySelection);
    _push(current().withOverlay(QString::fromLatin1("annotate")));
}

QCoro::Task<> HalvoController::search(QString query)
{
    const std::optional<QString> session = sessionNow();
    const std::optional<QString> searched = current().bookId;
    std::exception_ptr failure;
    try {
        // A reply that is not a result fails like any other; the last result stays shown.
        const QJsonObject result = co_await bridge->objectCommand(
            QString::fromLatin1("search.query"), jsonArgs("query", query));
        // Results name places in the book they were found in: another book has none of them.
        if (!sameSession(session) || current().bookId != searched)
            co_return;
        searchResult = result;
        notify();
    } catch (const ReaderBridgeException &e) {
        // A newer search replaced this one; that is not a failure to show.
        if (e.code() != QLatin1String("cancelled"))
            failure = std::current_exception();
    }
    if (failure)
        _failed(failure);
}

QCoro::Task<> HalvoController::openAi(bool page)
{
    co_await overlay(QString::fromLatin1("ai"));
    const int index = locationIndex;
    const std::optional<QString> session = sessionNow();
    const QString type = [&] {
        return page ? QString::fromLatin1("ai.page") : QString::fromLatin1("ai.selection");
    }();
    const bool ok = co_await command(type);
    if (!ok && locationIndex == index && sameSession(session) &&
        current().topOverlay() == QLatin1String("ai"))
        co_await closeFailedPanel();
}

// Closes a panel whose request failed. The completed move clears the error line, so the
// failure is shown again afterwards; otherwise the user would never learn why the panel closed.
QCoro::Task<> HalvoController::closeFailedPanel()
{
    const std::optional<QString> failure = lastError;
    co_await back();
    if (failure)
        _failed(*failure);
}

QCoro::Task<> HalvoController::openContentsMenu(QJsonObject entry, QRectF rect, qint64 tocIndex)
{
    if (current().topOverlay() != QLatin1String("toc"))
        co_return;
    entry.insert(QLatin1String("tocIndex"), tocIndex);
    tocActionsEntry = entry;
    tocActionsRect = rect;
    co_await overlay(QString::fromLatin1("toc-actions"));
}

QCoro::Task<> HalvoController::reviewContentsVocabulary()
{
    if (contentsReviewBusy || !tocActionsEntry ||
        current().topOverlay() != QLatin1String("toc-actions"))
        co_return;
    contentsReviewBusy = true;
    const std::optional<QString> session = sessionNow();
    const std::optional<QString> shown = current().bookId;
    const ContentsStudy study = contentsStudyOf(*tocActionsEntry);
    std::exception_ptr failure;
    try {
        co_await back();
        if (sameSession(session) && current().bookId == shown &&
            current().topOverlay() == QLatin1String("toc"))
            _push(
                current().withOverlay(QString::fromLatin1("flashcards")).withContentsStudy(study));
    } catch (...) {
        failure = std::current_exception();
    }
    contentsReviewBusy = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HalvoController::prepareContents()
{
    if (contentsPrepareBusy || !tocActionsEntry ||
        current().topOverlay() != QLatin1String("toc-actions"))
        co_return;
    contentsPrepareBusy = true;
    const std::optional<QString> session = sessionNow();
    const std::optional<QString> shown = current().bookId;
    const QJsonObject args = jsonArgs("tocIndex", tocActionsEntry->value(QLatin1String("tocIndex")),
                                      "targetId", tocActionsEntry->value(QLatin1String("id")));
    auto unchanged = [&] { return sameSession(session) && current().bookId == shown; };
    std::exception_ptr failure;
    try {
        co_await back();
        if (unchanged() && current().topOverlay() == QLatin1String("toc")) {
            co_await overlay(QString::fromLatin1("ai"));
            const int index = locationIndex;
            const bool ok = co_await command(QString::fromLatin1("ai.prepare"), args);
            if (!ok && unchanged() && locationIndex == index &&
                current().topOverlay() == QLatin1String("ai"))
                co_await closeFailedPanel();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    contentsPrepareBusy = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HalvoController::openReaderPreference(QString name, QString key)
{
    static const QStringList names{QStringLiteral("margin"), QStringLiteral("lineSpacing"),
                                   QStringLiteral("textAlignment")};
    if (current().topOverlay() != QLatin1String("settings") || !names.contains(name))
        co_return;
    preferenceKeys.insert(name, key);
    const QString panel = QString::fromLatin1("preference-") + name;
    co_await overlay(panel);
}

QCoro::Task<> HalvoController::openFlashcardPageRange(PageRange bounds,
                                                      std::function<void(PageRange)> callback,
                                                      PageRange currentRange)
{
    if (current().topOverlay() != QLatin1String("flashcards"))
        co_return;
    flashcardPageRangeChoice = FlashcardPageRangeChoice{bounds, std::move(callback), currentRange};
    co_await overlay(QString::fromLatin1("flashcard-page-range"));
}

QCoro::Task<> HalvoController::chooseFlashcardPageRange(PageRange range)
{
    if (!flashcardPageRangeChoice ||
        current().topOverlay() != QLatin1String("flashcard-page-range"))
        co_return;
    const PageRange bounds = flashcardPageRangeChoice->bounds;
    if (range.from < bounds.from || range.to > bounds.to || range.from > range.to)
        co_return;
    const auto callback = flashcardPageRangeChoice->callback;
    co_await back();
    if (!detached && current().topOverlay() == QLatin1String("flashcards") && callback)
        callback(range);
}

QCoro::Task<> HalvoController::openFlashcardSources(QRectF rect,
                                                    std::function<void(QString)> callback,
                                                    QString currentSource)
{
    if (current().topOverlay() != QLatin1String("flashcards"))
        co_return;
    flashcardSourcesChoice = FlashcardSourcesChoice{rect, std::move(callback), currentSource};
    co_await overlay(QString::fromLatin1("flashcard-sources"));
}

QCoro::Task<> HalvoController::chooseFlashcardSource(QString source)
{
    if (!flashcardSourcesChoice || current().topOverlay() != QLatin1String("flashcard-sources"))
        co_return;
    const auto callback = flashcardSourcesChoice->callback;
    co_await back();
    if (!detached && current().topOverlay() == QLatin1String("flashcards") && callback)
        callback(source);
}

} // namespace app
