#include "core/halvo_controller.h"

#include "core/account_session.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "detach.h"

#include <QPointer>

namespace app {

namespace {

HalvoLocation rootLocation()
{
    return HalvoLocation{};
}

} // namespace

std::optional<AppLifecycleState> appLifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::Resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::Inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::Hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::Paused;
    }
    return std::nullopt;
}

HalvoController::HalvoController(ReaderBridge *readerBridge, Options options, QObject *parent)
    : QObject(parent)
    , bridge(readerBridge)
    , accountSession(options.accountSession)
    , hasAccount(options.accountSession != nullptr)
    , accountNamespace(std::move(options.accountNamespace))
    , scheduler_(readerBridge->sharedScheduler())
    , readCover_(std::move(options.readCover))
{
    bridge->setParent(this);
    locations.push_back(makeLocation(rootLocation()));
    events_ = connect(bridge, &ReaderBridge::event, this, &HalvoController::_onEvent,
                      Qt::DirectConnection);
}

HalvoController::~HalvoController()
{
    cancelPollTimer();
    cancelLibraryChangeTimer();
    detach();
    notifierDisposed_ = true;
    // The bridge fails the commands still waiting as it goes; ending it here, not later as a
    // child, lets the operations that waited unwind while this controller's state still lives.
    delete bridge;
}

void HalvoController::notify()
{
    if (!notifierDisposed_)
        emit changed();
}

void HalvoController::start(QCoro::Task<> task)
{
    QPointer<HalvoController> self(this);
    channels::detach(std::move(task), [self](const QString &text) {
        if (self)
            self->_failed(text);
    });
}

std::optional<QString> HalvoController::sessionNow() const
{
    return bridge->sessionId();
}

bool HalvoController::sameSession(const std::optional<QString> &session) const
{
    return bridge->sessionId() == session;
}

void HalvoController::replaceCurrent(HalvoLocation location)
{
    locations[locationIndex] = makeLocation(std::move(location));
}

void HalvoController::patchReaderState(const QString &key, const QJsonValue &value)
{
    QJsonObject copy = readerState;
    copy.insert(key, value);
    readerState = copy;
}

void HalvoController::resetHighlights()
{
    ++highlightsGeneration;
    highlights.clear();
    pendingPreviews.clear();
    highlightsTotal = 0;
    lastColorCounts.clear();
    highlightsLoading = false;
}

QCoro::Task<QJsonObject> HalvoController::appRequest(QString type, QJsonObject args)
{
    co_return co_await bridge->objectCommand(std::move(type), std::move(args));
}

QCoro::Task<bool> HalvoController::command(QString type, QJsonObject args)
{
    lastError.reset();
    std::exception_ptr failure;
    try {
        co_await bridge->command(type, std::move(args));
        QJsonObject state = co_await bridge->state();
        // The meaning a command offers for the selection comes as an event, not in the state:
        // the editor opened next must still find it.
        const QString announced = QString::fromLatin1("highlightDefinition");
        if (!state.contains(announced) && readerState.contains(announced))
            state.insert(announced, readerState.value(announced));
        readerState = state;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _failed(failure);
        co_return false;
    }
    notify();
    co_return true;
}

QCoro::Task<bool> HalvoController::appMutation(QString type, QJsonObject args)
{
    // Named before awaiting: this compiler mishandles converted temporaries in a co_await.
    std::function<QCoro::Task<>()> work = [this, type, args]() -> QCoro::Task<> {
        QCoro::Task<QJsonObject> request = appRequest(type, args);
        co_await request;
        QCoro::Task<> refresh = refreshTab();
        co_await refresh;
    };
    QCoro::Task<bool> running = mutatingAction(std::move(work), false);
    co_return co_await running;
}

void HalvoController::_failed(const QString &text)
{
    if (detached || closing)
        return;
    lastError = text;
    ++failureCount;
    notify();
}

void HalvoController::clearErrorSince(quint64 failuresAtStart)
{
    if (failureCount == failuresAtStart)
        lastError.reset();
}

void HalvoController::listFailed(const std::exception_ptr &error)
{
    const quint64 counted = failureCount;
    _failed(error);
    failureCount = counted;
}

void HalvoController::_failed(const std::exception_ptr &error)
{
    _failed(failureText(error));
}

QCoro::Task<> HalvoController::initialize()
{
    initializing = true;
    notify();
    std::exception_ptr failure;
    try {
        co_await bridge->ready();
        appSettings = co_await appRequest(QString::fromLatin1("app.settings.get"));
        co_await refreshLibrary();
        if (!lastError) {
            const bool androidNative = appSettings.value(QLatin1String("androidNative")).toBool();
            if (androidNative || appSettings.value(QLatin1String("pendingFontSelection")).toBool())
                co_await _recoverFileSelection();
            co_await bridge->debugSnapshot();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        _failed(failure);
    while (contentRefreshQueued && !detached) {
        contentRefreshQueued = false;
        co_await _refreshContent();
    }
    initializing = false;
    notify();
}

QCoro::Task<> HalvoController::appRequestIgnored(QString type, QJsonObject args)
{
    try {
        co_await appRequest(type, std::move(args));
    } catch (...) {
        // The sync requests of the lifecycle are best effort; the next one catches up.
    }
}

QCoro::Task<> HalvoController::sendAndForget(QString type, QJsonObject args, bool report)
{
    std::exception_ptr failure;
    try {
        co_await bridge->command(type, std::move(args));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && report)
        _failed(failure);
}

void HalvoController::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::Detached || detached)
        return;
    const bool background = state != AppLifecycleState::Resumed;
    if (accountNamespace && !detached && !closing) {
        const QString action =
            background ? QString::fromLatin1("pause") : QString::fromLatin1("resume");
        start(appRequestIgnored(QString::fromLatin1("app.sync"),
                                {{QString::fromLatin1("action"), action}}));
    }
    if (!bookOpen() || !background)
        return;
    start(sendAndForget(QString::fromLatin1("storage.flush"), {}, true));
    if (audioStatus() == QLatin1String("playing") &&
        readerState.value(QLatin1String("backgroundAudioAvailable")) != QJsonValue(true))
        start(sendAndForget(QString::fromLatin1("audio.pause"), {}, true));
}

QCoro::Task<> HalvoController::flushReading()
{
    if (!bookOpen() || detached)
        co_return;
    QCoro::Task<> flushed = sendAndForget(QString::fromLatin1("storage.flush"), {}, false);
    co_await flushed;
}

void HalvoController::detach()
{
    detached = true;
    ++openGeneration_;
    ++highlightsGeneration;
    disconnect(events_);
}

void HalvoController::cancelPollTimer()
{
    if (packPollTimer) {
        scheduler_->cancel(*packPollTimer);
        packPollTimer.reset();
    }
}

void HalvoController::cancelLibraryChangeTimer()
{
    if (libraryChangeTimer) {
        scheduler_->cancel(*libraryChangeTimer);
        libraryChangeTimer.reset();
    }
}

void HalvoController::dispose()
{
    if (detached)
        return;
    cancelPollTimer();
    cancelLibraryChangeTimer();
    detach();
    start(bridge->dispose());
    notifierDisposed_ = true;
}

QCoro::Task<> HalvoController::closeWorkspace()
{
    if (detached)
        co_return;
    closing = true;
    std::exception_ptr failure;
    try {
        co_await bridge->close();
        co_await bridge->command(QString::fromLatin1("app.account.prepareSwitch"));
        detach();
        co_await bridge->dispose();
        notifierDisposed_ = true;
    } catch (...) {
        failure = std::current_exception();
    }
    closing = false;
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<QJsonObject> HalvoController::book() const
{
    const std::optional<QString> &id = current().bookId;
    if (!id)
        return std::nullopt;
    if (const auto it = openedBooks.constFind(*id); it != openedBooks.constEnd())
        return *it;
    for (const QJsonObject &item : libraryItems)
        if (item.value(QLatin1String("id")) == QJsonValue(*id))
            return item;
    return std::nullopt;
}

QJsonObject HalvoController::preferences() const
{
    return readerState.value(QLatin1String("preferences")).toObject();
}

QJsonObject HalvoController::audio() const
{
    return readerState.value(QLatin1String("audio")).toObject();
}

std::optional<QString> HalvoController::audioStatus() const
{
    return jsonOptionalText(
        audio().value(QLatin1String("state")).toObject().value(QLatin1String("status")));
}

QJsonObject HalvoController::audioSettings() const
{
    return readerState.value(QLatin1String("audioSettings")).toObject();
}

bool HalvoController::controlsVisible() const
{
    return readerState.value(QLatin1String("controlsVisible")) != QJsonValue(false);
}

bool HalvoController::isPdf() const
{
    return readerState.value(QLatin1String("book")).toObject().value(QLatin1String("format")) ==
           QJsonValue(QString::fromLatin1("pdf"));
}

bool HalvoController::personalBuild() const
{
    return appSettings.value(QLatin1String("personalBuild")) == QJsonValue(true) ||
           readerState.value(QLatin1String("personalBuild")) == QJsonValue(true);
}

} // namespace app
