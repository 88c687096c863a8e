#pragma once

#include "core/halvo_location.h"
#include "core/scheduler.h"
#include "core/serial_chain.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRectF>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

class AccountSession;
class ReaderBridge;

// The application's lifecycle states as the controller sees them.
enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// A page range of a flashcard chapter deck, page numbers inclusive.
struct PageRange
{
    qint64 from = 0;
    qint64 to = 0;
    bool operator==(const PageRange &) const = default;
};

struct FlashcardPageRangeChoice
{
    PageRange bounds;
    std::function<void(PageRange)> callback;
    PageRange current;
};

struct FlashcardSourcesChoice
{
    QRectF anchor;
    std::function<void(QString)> callback;
    QString current;
};

// The account arguments of a controller, both absent for the local workspace, and what the
// controller needs from outside its core.
struct HalvoControllerOptions
{
    std::optional<QString> accountNamespace;
    AccountSession *accountSession = nullptr;
    // The cover value of a native cover-picker reply; throws when the reply holds no usable
    // image. Images are decoded outside the core, so the application gives this.
    std::function<QString(const QJsonObject &reply)> readCover = nullptr;
};

// The controller's lifecycle state for the application's; none for a state it does not know.
std::optional<AppLifecycleState> appLifecycleStateOf(Qt::ApplicationState state);

// On this platform: the widget-free application controller of the core library (Qt Core only).
// The whole user-interface state of one workspace and every user action on it. Screens read the
// public members, call the operations and rebuild on changed(); they reach the reader runtime
// only through this class. Operations that wait return tasks; a caller may drop the task to start
// the operation without waiting. The operations are split by concern over several source files.
class HalvoController : public QObject
{
    Q_OBJECT

public:
    using Options = HalvoControllerOptions;
    using OpeningFrame = std::function<QCoro::Task<>()>;

    // Takes ownership of the bridge.
    explicit HalvoController(ReaderBridge *bridge, Options options = {}, QObject *parent = nullptr);
    ~HalvoController() override;

    // --- core operations
    QCoro::Task<QJsonObject> appRequest(QString type, QJsonObject args = {});
    QCoro::Task<bool> command(QString type, QJsonObject args = {});
    QCoro::Task<bool> appMutation(QString type, QJsonObject args);
    QCoro::Task<> initialize();
    void didChangeAppLifecycleState(AppLifecycleState state);
    // Waits until the reader page has written what it still holds of the open book (the reading
    // position of the last move); nothing to do without an open book. Never fails.
    QCoro::Task<> flushReading();
    QCoro::Task<> closeWorkspace();
    void dispose();

    // --- getters over the current state
    const HalvoLocation &current() const { return *locations[locationIndex]; }
    LocationRef currentRef() const { return locations[locationIndex]; }
    // Whether `entry` is still what the reader looks at: the current entry, or the reader's
    // controls shown over it by a book's opening that ended meanwhile.
    bool stillAt(const LocationRef &entry) const;
    std::optional<QJsonObject> book() const;
    bool bookOpen() const { return current().bookId.has_value(); }
    QJsonObject preferences() const;
    QJsonObject audio() const;
    std::optional<QString> audioStatus() const;
    QJsonObject audioSettings() const;
    bool controlsVisible() const;
    bool isPdf() const;
    bool personalBuild() const;
    QList<QJsonObject> bookmarks() const;
    bool currentBookmarked() const;

    // --- navigation
    QCoro::Task<> overlay(QString name);
    QCoro::Task<bool> back(bool discardAnnotation = false, bool discardBookInformation = false);
    QCoro::Task<bool> systemBack();
    QCoro::Task<> leaveBook();
    QCoro::Task<> selectTab(QString tab);
    QCoro::Task<> dismissContents();
    QCoro::Task<> discardBookInformationDraft();
    QCoro::Task<> discardAnnotationDraft();

    // --- reader session
    QCoro::Task<> openBook(QJsonObject book, OpeningFrame openingFrame = {});
    QCoro::Task<> editAnnotation(QJsonObject annotation);
    // The heights the reader's toolbar and footer cover at the top and bottom of the pages.
    void setChromeHeight(double height, double footer = 0);
    QCoro::Task<> refreshBookmarks();
    QCoro::Task<> toggleBookmark();
    QCoro::Task<> openBookmarkMenu(QString blockId, QRectF rect);
    QCoro::Task<> removeMenuBookmark();

    // --- lists
    QCoro::Task<> refreshTab();
    QCoro::Task<> refreshLibrary(std::optional<qint64> offset = std::nullopt, bool silent = false);
    // The runtime changed the library (a scan tells this after every batch of files).
    void libraryChanged();
    QCoro::Task<> refreshNotes(std::optional<qint64> offset = std::nullopt,
                               bool recordHistory = false, bool silent = false);
    QCoro::Task<> retryNotes();
    QCoro::Task<> goToNotesPage(qint64 page);
    qint64 notesPageSize() const;
    qint64 notesPageCount() const;
    qint64 notesPageNumber() const;
    bool notesMatchFilters() const;
    QCoro::Task<> refreshWords(std::optional<qint64> offset = std::nullopt,
                               bool refreshLoaded = false, bool silent = false);
    QCoro::Task<> refreshAnnotations();
    static QList<QJsonObject> _mutateAnnotations(const QList<QJsonObject> &list,
                                                 const QJsonObject &change);
    QHash<QString, qint64> annotationColorCounts() const;
    QCoro::Task<> refreshLibraryFolders();
    QCoro::Task<> openAppHighlight(QJsonObject item, OpeningFrame openingFrame = {},
                                   bool edit = false);

    // --- reader panels
    QCoro::Task<> quickHighlight(QString category);
    QCoro::Task<> highlightVocabulary(std::optional<QString> entryId = std::nullopt);
    QCoro::Task<> search(QString query);
    QCoro::Task<> cancelSearch();
    QCoro::Task<> openAi(bool page = false);
    QCoro::Task<> openContentsMenu(QJsonObject entry, QRectF rect, qint64 tocIndex);
    QCoro::Task<> reviewContentsVocabulary();
    QCoro::Task<> prepareContents();
    QCoro::Task<> openReaderPreference(QString name, QString key);
    QCoro::Task<> openFlashcardPageRange(PageRange bounds, std::function<void(PageRange)> callback,
                                         PageRange currentRange);
    QCoro::Task<> chooseFlashcardPageRange(PageRange range);
    QCoro::Task<> openFlashcardSources(QRectF rect, std::function<void(QString)> callback,
                                       QString currentSource);
    QCoro::Task<> chooseFlashcardSource(QString source);

    // --- files, fonts and settings
    QCoro::Task<> importBook(bool replace = false);
    QCoro::Task<> backup(bool import);
    QCoro::Task<> addLibraryFolder();
    QCoro::Task<> saveAppSettings(QJsonObject settings);
    QCoro::Task<bool> setPreferences(QJsonObject preferences);
    QCoro::Task<> pickFont(bool relatedStyles = false);
    QCoro::Task<> saveFontSelection();
    QCoro::Task<bool> _applyImportedTypeface(QJsonObject reply);
    QCoro::Task<> selectReaderFont(QString family);
    QCoro::Task<> cancelFontSelection();
    QCoro::Task<> _recoverFileSelection();
    QString readerFontName() const;

    // --- vocabulary packs and cloud
    QCoro::Task<> openVocabularyPack();
    QCoro::Task<> vocabularyPackAction(QString action);
    QCoro::Task<> cloudPackAction(QString action);
    QCoro::Task<> cloudLibraryAction(QString action, QString bookId = {});
    QCoro::Task<> syncReadingData(QString action);

    // --- state (read by the screens; filters and dirty tests are also written by them)
    ReaderBridge *const bridge;
    AccountSession *const accountSession;
    const bool hasAccount;
    const std::optional<QString> accountNamespace;
    double chromeHeight = 120;
    double footerHeight = 0;
    bool bookmarkBusy = false;
    bool detached = false;
    bool closing = false;
    QList<QJsonObject> libraryItems;
    QHash<QString, QJsonObject> openedBooks;
    QJsonObject libraryPage;
    QJsonObject notesPage;
    QJsonObject wordsPage;
    QJsonObject appSettings;
    std::optional<QJsonObject> bookInformation;
    std::optional<QJsonObject> editingAnnotation;
    QString libraryQuery;
    QString librarySort = QStringLiteral("most-recent");
    QString libraryReadingStatus = QStringLiteral("all");
    bool libraryWithAudio = false;
    bool libraryGridView = true;
    QString notesQuery;
    QString notesCategory = QStringLiteral("Yellows");
    QString notesBook;
    QString wordsQuery;
    QString wordsBook;
    qint64 libraryOffset = 0;
    qint64 notesOffset = 0;
    qint64 wordsOffset = 0;
    bool initializing = false;
    bool loading = false;
    bool mutating = false;
    bool contentRefreshQueued = false;
    bool wordsReloadPending = false;
    // Counts "app.content.changed" and "app.library.changed" (a removed book takes its
    // highlights): views holding cards fetched earlier fetch them again.
    qint64 contentRevision = 0;
    qint64 libraryGeneration = 0;
    qint64 notesGeneration = 0;
    qint64 wordsGeneration = 0;
    QList<LocationRef> locations;
    int locationIndex = 0;
    bool restoring = false;
    std::optional<int> pendingRestoreIndex;
    qint64 restoreGeneration = 0;
    bool openingBook = false;
    std::optional<QJsonObject> openingBookItem;
    std::optional<QString> lastError;
    // How many failures were shown so far.
    quint64 failureCount = 0;
    std::optional<QString> backupMessage;
    QJsonObject readerState;
    std::optional<QJsonObject> tocActionsEntry;
    std::optional<QRectF> tocActionsRect;
    std::optional<QString> bookmarkActionsBlockId;
    std::optional<QRectF> bookmarkActionsRect;
    std::optional<FlashcardSourcesChoice> flashcardSourcesChoice;
    QHash<QString, QString> preferenceKeys;
    std::optional<FlashcardPageRangeChoice> flashcardPageRangeChoice;
    bool contentsReviewBusy = false;
    bool contentsPrepareBusy = false;
    std::optional<QJsonObject> selection;
    QJsonObject searchResult;
    // The query of the search under way, whose reports of progress are shown as they come, and
    // the count of searches started, by which a search knows it is still the latest.
    std::optional<QString> runningSearch;
    quint64 searchGeneration = 0;
    QList<QJsonObject> highlights;
    // Annotation previews not yet confirmed, in the order they were recorded.
    QList<QPair<QString, QJsonObject>> pendingPreviews;
    bool highlightsLoading = false;
    QHash<QString, qint64> lastColorCounts;
    qint64 highlightsTotal = 0;
    qint64 highlightsGeneration = 0;
    std::optional<QString> message;
    std::optional<QJsonObject> coverContext;
    std::optional<QJsonObject> pendingFontSelection;
    bool applyingFont = false;
    std::optional<QString> fontSelectionError;
    std::optional<QString> fontError;
    std::optional<QJsonObject> vocabularyPack;
    bool packPanelBusy = false;
    std::optional<QString> packPanelError;
    std::optional<QString> packMessage;
    qint64 packPanelGeneration = 0;
    std::optional<QJsonObject> packJob;
    std::optional<QString> packError;
    bool packBusy = false;
    qint64 packJobGeneration = 0;
    std::optional<QString> packJobBookId;
    std::optional<Scheduler::TimerId> packPollTimer;
    // The library read again for the changes told since the last reading, when that is due.
    std::optional<Scheduler::TimerId> libraryChangeTimer;
    std::optional<qint64> lastLibraryChangeRead;
    std::optional<QJsonObject> folderToRemove;
    std::optional<QJsonObject> importReplacement;
    bool openingAnnotationEditor = false;
    std::optional<QJsonObject> annotationEditorSelection;
    std::function<bool()> annotationDraftDirty;
    qint64 aiResponseIndex = 0;
    std::optional<QDate> pendingDate;
    std::function<void(std::optional<QDate>)> pendingDateCallback;
    bool discardingAnnotation = false;
    bool discardingBookInformation = false;
    std::function<bool()> bookInformationDirty;
    bool notesLoading = false;
    std::optional<QString> notesError;
    qint64 lastNotesOffset = 0;
    bool lastNotesRecordHistory = false;
    std::optional<NotesFilter> lastNotesFilter;
    std::optional<QString> openingHighlightId;
    bool folderRefreshRunning() const { return folderRefresh_.has_value(); }
    qint64 openGeneration() const { return openGeneration_; }

signals:
    void changed();

public:
    // --- internal operations shared by the concerns (public for the screens' own controllers
    // of subsystems that extend the stack, and for tests)
    void _push(HalvoLocation location);
    QCoro::Task<> _backTo(int index, bool discardAnnotation = false,
                          bool discardBookInformation = false);
    QCoro::Task<> _enqueueRestore(int index);
    QCoro::Task<> _restore(int index);
    bool _allowAnnotationDismiss();
    bool _allowBookInformationDismiss();
    void _failed(const QString &text);
    void _failed(const std::exception_ptr &error);
    void _onEvent(const QJsonObject &event);
    QCoro::Task<> _refreshContent();
    QCoro::Task<> _openRequestedAnnotation(QJsonObject value, bool create);
    QCoro::Task<> _openRequestedDrawer(QString name);

private:
    void notify();
    void detach();
    // A list that loaded clears the error line, unless another operation failed while it
    // loaded: that newer error stays shown.
    void clearErrorSince(quint64 failuresAtStart);
    // A list's own failure, which a later load of a list may clear.
    void listFailed(const std::exception_ptr &error);
    void replaceCurrent(HalvoLocation location);
    std::optional<QString> sessionNow() const;
    bool sameSession(const std::optional<QString> &session) const;
    void patchReaderState(const QString &key, const QJsonValue &value);
    void resetHighlights();
    void start(QCoro::Task<> task);
    QCoro::Task<> sendAndForget(QString type, QJsonObject args, bool report);
    QCoro::Task<> appRequestIgnored(QString type, QJsonObject args);
    void applyControlsRules();
    void applySelectionRules();
    QCoro::Task<> refreshSettingsTab();
    QCoro::Task<> runFolderRefresh();
    QCoro::Task<> applyPackReply(QString action, QJsonObject reply, bool opening);
    QCoro::Task<> askCloudPack(QString action, QString bookId, qint64 generation);
    QCoro::Task<> importCloudPack(QString bookId, qint64 generation);
    void mergeBookInformation();
    QCoro::Task<> closeFailedPanel();
    bool packActionCurrent(qint64 generation, const QString &bookId,
                           const LocationRef &entry) const;
    bool cloudPackCurrent(qint64 generation, const QString &bookId) const;
    QCoro::Task<> cancelPackToken(QString bookId, QString token);
    QCoro::Task<bool> mutatingAction(std::function<QCoro::Task<>()> work, bool clearBackup = false);
    QCoro::Task<> recoverKind(QJsonObject reply);
    QCoro::Task<> recoverFont(QJsonObject reply);
    QCoro::Task<> importWork(bool replace);
    QCoro::Task<> backupWork(bool import);
    QCoro::Task<> folderWork();
    QCoro::Task<> settingsWork(QJsonObject settings);
    QCoro::Task<> sendFontCancel(QString requestId);
    QCoro::Task<> recoverCover(QJsonObject reply);
    void cancelPollTimer();
    void cancelLibraryChangeTimer();
    QCoro::Task<> applyMove(int index);
    QCoro::Task<> abandonOpen(int index);
    QCoro::Task<> closeLeftOverlays(HalvoLocation from, HalvoLocation to);
    QCoro::Task<> sendClosing(QString type, QJsonObject args);
    QJsonObject bookRecord(const QString &bookId) const;
    void applyAnnotationEvent(const QString &name, const QJsonValue &value);
    QCoro::Task<> sendChromeHeight(std::optional<QString> session);
    // The arguments of "ui.controls": the controls' visibility and the heights the pages leave
    // free for the toolbar and the footer.
    QJsonObject controlsArgs(bool visible) const;
    // The heights alone, which leave the runtime's own choice of showing the controls as it is.
    QJsonObject chromeArgs() const;

    SerialChain restoreChain_;
    // The first failure of what the running move sent to close the overlays it leaves.
    std::exception_ptr closingFailure_;
    qint64 openGeneration_ = 0;
    std::optional<Completer<bool>> folderRefresh_;
    QMetaObject::Connection events_;
    bool notifierDisposed_ = false;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<QString(const QJsonObject &)> readCover_;
};

} // namespace app
