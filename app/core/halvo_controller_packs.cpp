// Vocabulary packs and cloud actions: the pack panel with its token handshake, cloud generated
// packs with their status polling, the cloud library and the sync of reading data.
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"

#include <QPointer>

namespace app {

namespace {

constexpr auto kPackPollInterval = std::chrono::seconds(5);

const char kAlreadyImported[] = "This vocabulary pack is already imported.";

QString packFailureMessage(const QString &action, const QString &text)
{
    const QString prefix = action == QLatin1String("remove")
                               ? QStringLiteral("Vocabulary pack removal failed: ")
                               : QStringLiteral("Vocabulary pack import failed: ");
    return prefix + text;
}

} // namespace

bool HalvoController::packActionCurrent(qint64 generation, const QString &bookId,
                                        const LocationRef &entry) const
{
    return !detached && packPanelGeneration == generation && current().bookId == bookId &&
           currentRef() == entry;
}

bool HalvoController::cloudPackCurrent(qint64 generation, const QString &bookId) const
{
    return !detached && packJobGeneration == generation && current().bookId == bookId &&
           current().topOverlay() == QLatin1String("vocabulary-pack");
}

QCoro::Task<> HalvoController::cancelPackToken(QString bookId, QString token)
{
    try {
        co_await appRequest(QString::fromLatin1("app.pack.cancel"),
                            jsonArgs("bookId", bookId, "token", token));
    } catch (...) {
        // The action is no longer current; nobody is left to show this failure to.
    }
}

QCoro::Task<> HalvoController::openVocabularyPack()
{
    if (!bookOpen() || packPanelBusy)
        co_return;
    if (current().topOverlay() == QLatin1String("reader-tools"))
        co_await back();
    co_await vocabularyPackAction(QString::fromLatin1("get"));
    if (packJobBookId != current().bookId) {
        packJob.reset();
        packError.reset();
    }
    if (hasAccount)
        start(cloudPackAction(QString::fromLatin1("status")));
}

QCoro::Task<> HalvoController::vocabularyPackAction(QString action)
{
    if (packPanelBusy || !bookOpen())
        co_return;
    const qint64 generation = ++packPanelGeneration;
    const QString bookId = *current().bookId;
    const LocationRef entry = currentRef();
    packPanelBusy = true;
    packPanelError.reset();
    notify();
    auto isCurrent = [&] { return packActionCurrent(generation, bookId, entry); };
    std::exception_ptr failure;
    try {
        const QString request = QString::fromLatin1("app.pack.") + action;
        QJsonObject reply = co_await appRequest(request, jsonArgs("bookId", bookId));
        bool handled = false;
        if (!isCurrent()) {
            if (reply.value(QLatin1String("token")).isString())
                co_await cancelPackToken(bookId, reply.value(QLatin1String("token")).toString());
            handled = true;
        }
        const bool opening =
            action == QLatin1String("get") && reply.contains(QLatin1String("pack"));
        if (!handled && action == QLatin1String("get") && !opening)
            reply = co_await appRequest(QString::fromLatin1("app.pack.pick"),
                                        jsonArgs("bookId", bookId));
        if (!handled && reply.value(QLatin1String("token")).isString()) {
            const QString token = reply.value(QLatin1String("token")).toString();
            if (!isCurrent()) {
                co_await cancelPackToken(bookId, token);
                handled = true;
            } else {
                reply = co_await appRequest(QString::fromLatin1("app.pack.confirm"),
                                            jsonArgs("bookId", bookId, "token", token));
            }
        }
        if (!handled && isCurrent() && !isTrue(reply, "cancelled"))
            co_await applyPackReply(action, reply, opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCurrent()) {
        const QString text = failureText(failure);
        packPanelError = text;
        packMessage = packFailureMessage(action, text);
    }
    if (!detached && packPanelGeneration == generation) {
        packPanelBusy = false;
        notify();
    }
}

QCoro::Task<> HalvoController::applyPackReply(QString action, QJsonObject reply, bool opening)
{
    const QJsonValue pack = reply.value(QLatin1String("pack"));
    vocabularyPack = [&] {
        return pack.isObject() ? std::optional<QJsonObject>(pack.toObject()) : std::nullopt;
    }();
    if (opening) {
        if (current().topOverlay() != QLatin1String("vocabulary-pack"))
            co_await overlay(QString::fromLatin1("vocabulary-pack"));
    } else if (action != QLatin1String("remove")) {
        packMessage = [&] {
            return isTrue(reply, "unchanged")
                       ? QString::fromLatin1(kAlreadyImported)
                       : QString::fromLatin1("Vocabulary pack imported successfully.");
        }();
    }
    if (action == QLatin1String("remove"))
        co_await _backTo(locationIndex - 2);
}

QCoro::Task<> HalvoController::cloudPackAction(QString action)
{
    if (!bookOpen() || !hasAccount || (packBusy && action != QLatin1String("status")))
        co_return;
    const qint64 generation = ++packJobGeneration;
    const QString bookId = *current().bookId;
    cancelPollTimer();
    packBusy = true;
    packError.reset();
    notify();
    auto isCurrent = [&] { return cloudPackCurrent(generation, bookId); };
    std::exception_ptr failure;
    try {
        if (action == QLatin1String("import"))
            co_await importCloudPack(bookId, generation);
        else
            co_await askCloudPack(action, bookId, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCurrent())
        packError = failureText(failure);
    if (!detached && packJobGeneration == generation) {
        packBusy = false;
        notify();
    }
}

QCoro::Task<> HalvoController::askCloudPack(QString action, QString bookId, qint64 generation)
{
    QJsonObject args = jsonArgs("bookId", bookId, "action", action);
    if (action == QLatin1String("create")) {
        const QJsonValue language = appSettings.value(QLatin1String("translationLanguage"));
        args.insert(QLatin1String("language"), language);
        if (!language.isString())
            args.insert(QLatin1String("language"), QString::fromLatin1("es"));
    }
    const QJsonObject reply = co_await appRequest(QString::fromLatin1("app.pack.cloud"), args);
    if (!cloudPackCurrent(generation, bookId))
        co_return;
    packJobBookId = bookId;
    const QJsonValue job = reply.value(QLatin1String("job"));
    packJob = [&] {
        return job.isObject() ? std::optional<QJsonObject>(job.toObject()) : std::nullopt;
    }();
    const QJsonValue state = [&] {
        return packJob ? packJob->value(QLatin1String("state")) : QJsonValue();
    }();
    if (state == QJsonValue(QString::fromLatin1("queued")) ||
        state == QJsonValue(QString::fromLatin1("running"))) {
        QPointer<HalvoController> self(this);
        packPollTimer = scheduler_->start(kPackPollInterval, [self, generation, bookId] {
            if (!self)
                return;
            self->packPollTimer.reset();
            if (self->cloudPackCurrent(generation, bookId))
                self->start(self->cloudPackAction(QString::fromLatin1("status")));
        });
    }
}

QCoro::Task<> HalvoController::importCloudPack(QString bookId, qint64 generation)
{
    QJsonObject reply = co_await appRequest(QString::fromLatin1("app.pack.cloud"),
                                            jsonArgs("bookId", bookId, "action", "preview"));
    const QJsonValue token = reply.value(QLatin1String("token"));
    if (token.isString()) {
        if (!cloudPackCurrent(generation, bookId)) {
            co_await cancelPackToken(bookId, token.toString());
            co_return;
        }
        reply = co_await appRequest(QString::fromLatin1("app.pack.confirm"),
                                    jsonArgs("bookId", bookId, "token", token));
    }
    if (!cloudPackCurrent(generation, bookId) || isTrue(reply, "cancelled"))
        co_return;
    const QJsonValue pack = reply.value(QLatin1String("pack"));
    if (pack.isObject())
        vocabularyPack = pack.toObject();
    packMessage = [&] {
        return isTrue(reply, "unchanged")
                   ? QString::fromLatin1(kAlreadyImported)
                   : QString::fromLatin1("Generated vocabulary pack imported successfully.");
    }();
}

QCoro::Task<> HalvoController::cloudLibraryAction(QString action, QString bookId)
{
    if (mutating)
        co_return;
    mutating = true;
    lastError.reset();
    notify();
    std::exception_ptr failure;
    try {
        co_await appRequest(QString::fromLatin1("app.cloud"),
                            jsonArgs("action", action, "bookId", bookId));
    } catch (...) {
        failure = std::current_exception();
    }
    auto gone = [this] { return detached || closing; };
    try {
        // The reading merges the shown book's record into its information.
        if (!gone())
            co_await refreshLibrary();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    mutating = false;
    if (gone())
        co_return;
    if (failure)
        _failed(failure);
    else
        notify();
}

void HalvoController::mergeBookInformation()
{
    const QJsonValue id = bookInformation->value(QLatin1String("id"));
    for (const QJsonValue &item : libraryPage.value(QLatin1String("items")).toArray()) {
        const QJsonObject record = item.toObject();
        if (!item.isObject() || record.value(QLatin1String("id")) != id)
            continue;
        QJsonObject merged = *bookInformation;
        for (auto it = record.begin(); it != record.end(); ++it)
            merged.insert(it.key(), it.value());
        bookInformation = merged;
        return;
    }
}

QCoro::Task<> HalvoController::syncReadingData(QString action)
{
    if (mutating)
        co_return;
    mutating = true;
    lastError.reset();
    notify();
    auto gone = [this] { return detached || closing; };
    std::exception_ptr failure;
    try {
        co_await appRequest(QString::fromLatin1("app.sync"), jsonArgs("action", action));
        if (!gone())
            co_await refreshTab();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !gone())
        _failed(failure);
    mutating = false;
    if (!gone())
        notify();
}

} // namespace app
