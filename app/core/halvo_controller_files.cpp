// File, font and settings actions: system file panels started through the reader runtime, the
// app settings and reader preferences, and file-panel results left over from an earlier run.
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "core/reader_bridge.h"
#include "core/reader_bridge_exception.h"

#include <stdexcept>

namespace app {

QCoro::Task<bool> HalvoController::mutatingAction(std::function<QCoro::Task<>()> work,
                                                  bool clearBackup)
{
    if (mutating)
        co_return false;
    mutating = true;
    lastError.reset();
    if (clearBackup)
        backupMessage.reset();
    notify();
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        _failed(failure);
    mutating = false;
    notify();
    co_return failure == nullptr;
}

QCoro::Task<> HalvoController::importBook(bool replace)
{
    const std::function<QCoro::Task<>()> work = [this, replace] { return importWork(replace); };
    co_await mutatingAction(work);
}

QCoro::Task<> HalvoController::importWork(bool replace)
{
    const QString type = [&] {
        return replace ? QString::fromLatin1("import.confirmReplacement")
                       : QString::fromLatin1("import.pick");
    }();
    const QJsonValue reply = co_await bridge->command(type);
    if (reply.toObject().value(QLatin1String("status")) ==
        QJsonValue(QString::fromLatin1("replacement-required"))) {
        importReplacement = reply.toObject();
        co_await overlay(QString::fromLatin1("import-replacement"));
        co_return;
    }
    if (replace && current().topOverlay() == QLatin1String("import-replacement"))
        co_await back();
    co_await refreshLibrary();
}

QCoro::Task<> HalvoController::backup(bool import)
{
    if (mutating || book())
        co_return;
    const std::function<QCoro::Task<>()> work = [this, import] { return backupWork(import); };
    co_await mutatingAction(work, true);
}

QCoro::Task<> HalvoController::backupWork(bool import)
{
    const QString type = [&] {
        return import ? QString::fromLatin1("app.backup.import")
                      : QString::fromLatin1("app.backup.export");
    }();
    const QJsonObject reply = (co_await bridge->command(type)).toObject();
    if (isTrue(reply, "cancelled"))
        co_return;
    backupMessage = jsonOptionalText(reply.value(QLatin1String("message")));
    if (import)
        co_await refreshTab();
}

QCoro::Task<> HalvoController::addLibraryFolder()
{
    const std::function<QCoro::Task<>()> work = [this] { return folderWork(); };
    co_await mutatingAction(work);
}

QCoro::Task<> HalvoController::folderWork()
{
    co_await bridge->command(QString::fromLatin1("app.folders.pick"));
    co_await refreshLibrary();
}

QCoro::Task<> HalvoController::saveAppSettings(QJsonObject settings)
{
    // The callable is named: a lambda converted inside the co_await expression would be
    // destroyed twice by this compiler.
    const std::function<QCoro::Task<>()> work = [this, settings] { return settingsWork(settings); };
    co_await mutatingAction(work);
}

QCoro::Task<> HalvoController::settingsWork(QJsonObject settings)
{
    appSettings = co_await appRequest(QString::fromLatin1("app.settings.set"),
                                      jsonArgs("settings", settings));
}

QCoro::Task<bool> HalvoController::setPreferences(QJsonObject preferences)
{
    co_return co_await command(QString::fromLatin1("preferences.set"),
                               jsonArgs("preferences", preferences));
}

QCoro::Task<> HalvoController::sendFontCancel(QString requestId)
{
    try {
        co_await bridge->command(QString::fromLatin1("app.font.cancel"),
                                 jsonArgs("requestId", requestId));
    } catch (...) {
        // The user has left the panel; a selection the runtime keeps is released with its run.
    }
}

QCoro::Task<> HalvoController::pickFont(bool relatedStyles)
{
    if (!bookOpen() || isPdf() || applyingFont)
        co_return;
    const QJsonValue pendingId = [&] {
        return pendingFontSelection ? pendingFontSelection->value(QLatin1String("requestId"))
                                    : QJsonValue();
    }();
    if (relatedStyles && !pendingId.isString())
        co_return;
    const std::optional<QString> shown = current().bookId;
    if (!relatedStyles && current().topOverlay() == QLatin1String("font")) {
        fontError.reset();
        co_await overlay(QString::fromLatin1("font-import"));
    }
    if (detached || current().bookId != shown ||
        current().topOverlay() != QLatin1String("font-import"))
        co_return;
    const LocationRef entry = currentRef();
    applyingFont = true;
    fontSelectionError.reset();
    notify();
    std::exception_ptr failure;
    try {
        const QString type = [&] {
            return relatedStyles ? QString::fromLatin1("app.font.folder")
                                 : QString::fromLatin1("app.font.pick");
        }();
        const QJsonObject args = [&] {
            return relatedStyles ? jsonArgs("requestId", pendingId)
                                 : jsonArgs("bookId", bookIdValue(shown));
        }();
        const QJsonObject reply = (co_await bridge->command(type, args)).toObject();
        const bool cancelled = isTrue(reply, "cancelled");
        if (!detached && currentRef() == entry) {
            pendingFontSelection = [&] {
                return cancelled ? std::nullopt : std::optional<QJsonObject>(reply);
            }();
            fontSelectionError = jsonOptionalText(reply.value(QLatin1String("error")));
            if (cancelled)
                co_await back();
        } else if (!detached && reply.value(QLatin1String("requestId")).isString()) {
            const QString late = reply.value(QLatin1String("requestId")).toString();
            co_await sendFontCancel(late);
            if (pendingFontSelection &&
                pendingFontSelection->value(QLatin1String("requestId")) == QJsonValue(late))
                pendingFontSelection.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !detached && currentRef() == entry)
        fontSelectionError = QString::fromLatin1("The font file could not be selected. Try again.");
    applyingFont = false;
    if (!detached && pendingFontSelection && currentRef() != entry)
        co_await cancelFontSelection();
    if (!detached)
        notify();
}

QCoro::Task<> HalvoController::saveFontSelection()
{
    if (!pendingFontSelection || !isTrue(*pendingFontSelection, "validated") ||
        pendingFontSelection->value(QLatin1String("bookId")) != bookIdValue(current().bookId) ||
        current().topOverlay() != QLatin1String("font-import") || applyingFont)
        co_return;
    const QJsonObject selected = *pendingFontSelection;
    const QJsonValue requestId = selected.value(QLatin1String("requestId"));
    const LocationRef entry = currentRef();
    const std::optional<QString> session = sessionNow();
    applyingFont = true;
    fontSelectionError.reset();
    notify();
    std::exception_ptr failure;
    try {
        const QJsonObject reply = (co_await bridge->command(QString::fromLatin1("app.font.import"),
                                                            jsonArgs("requestId", requestId)))
                                      .toObject();
        if (detached) {
            applyingFont = false;
            co_return;
        }
        const bool imported = isTrue(reply, "imported");
        if (imported) {
            QJsonObject settings = appSettings;
            settings.insert(QLatin1String("importedFonts"),
                            reply.value(QLatin1String("importedFonts")));
            appSettings = settings;
        }
        if (sameSession(session) && currentRef() == entry) {
            const std::optional<QString> error =
                jsonOptionalText(reply.value(QLatin1String("error")));
            fontSelectionError = error;
            if (imported) {
                pendingFontSelection = reply;
                if (!reply.contains(QLatin1String("error")))
                    co_await _applyImportedTypeface(reply);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !detached && currentRef() == entry)
        fontSelectionError = QString::fromLatin1("The fonts could not be saved. Try again.");
    applyingFont = false;
    if (!detached && pendingFontSelection &&
        pendingFontSelection->value(QLatin1String("requestId")) == requestId &&
        (currentRef() != entry || !current().hasOverlay(QString::fromLatin1("font-import")) ||
         bookIdValue(current().bookId) != selected.value(QLatin1String("bookId"))))
        co_await cancelFontSelection();
    if (!detached)
        notify();
}

QCoro::Task<bool> HalvoController::_applyImportedTypeface(QJsonObject reply)
{
    const LocationRef entry = currentRef();
    const int index = locationIndex;
    const std::optional<QString> session = sessionNow();
    auto unchanged = [&] { return !detached && sameSession(session); };
    try {
        co_await bridge->command(
            QString::fromLatin1("preferences.set"),
            jsonArgs("preferences",
                     jsonArgs("fontFamily", reply.value(QLatin1String("selectedFamilyId")))));
        if (!unchanged())
            co_return false;
        const QJsonObject state = co_await bridge->state();
        if (!unchanged())
            co_return false;
        readerState = state;
        co_await bridge->command(QString::fromLatin1("app.font.applied"),
                                 jsonArgs("requestId", reply.value(QLatin1String("requestId"))));
        if (!unchanged())
            co_return false;
        if (pendingFontSelection && pendingFontSelection->value(QLatin1String("requestId")) ==
                                        reply.value(QLatin1String("requestId")))
            pendingFontSelection.reset();
        if (currentRef() == entry && current().topOverlay() == QLatin1String("font-import"))
            co_await _backTo(index - 2);
        co_return true;
    } catch (...) {
        // The fonts are saved; the panel offers the application again with a fixed message.
    }
    if (unchanged() && currentRef() == entry)
        fontSelectionError =
            QString::fromLatin1("Fonts saved. The import could not be completed. Try again.");
    co_return false;
}

QCoro::Task<> HalvoController::selectReaderFont(QString family)
{
    if (applyingFont || !bookOpen() || isPdf())
        co_return;
    const std::optional<QString> session = sessionNow();
    const LocationRef entry = currentRef();
    applyingFont = true;
    fontError.reset();
    notify();
    auto unchanged = [&] { return !detached && sameSession(session); };
    std::optional<QString> failureMessage;
    try {
        co_await bridge->command(QString::fromLatin1("preferences.set"),
                                 jsonArgs("preferences", jsonArgs("fontFamily", family)));
        if (unchanged()) {
            const QJsonObject state = co_await bridge->state();
            if (unchanged()) {
                readerState = state;
                if (currentRef() == entry && current().topOverlay() == QLatin1String("font"))
                    co_await back();
            }
        }
    } catch (const ReaderBridgeException &e) {
        failureMessage = e.message();
    } catch (...) {
        failureMessage = QString::fromLatin1("The typeface could not be loaded. Try again.");
    }
    if (failureMessage && unchanged())
        fontError = failureMessage;
    applyingFont = false;
    if (!detached && pendingFontSelection &&
        (!current().hasOverlay(QString::fromLatin1("font-import")) ||
         bookIdValue(current().bookId) != pendingFontSelection->value(QLatin1String("bookId"))))
        co_await cancelFontSelection();
    if (!detached)
        notify();
}

QCoro::Task<> HalvoController::cancelFontSelection()
{
    if (!pendingFontSelection || applyingFont)
        co_return;
    const QJsonObject cancelled = *pendingFontSelection;
    applyingFont = true;
    notify();
    std::exception_ptr failure;
    try {
        co_await bridge->command(
            QString::fromLatin1("app.font.cancel"),
            jsonArgs("requestId", cancelled.value(QLatin1String("requestId"))));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fontSelectionError =
            QString::fromLatin1("The font selection could not be cancelled. Try again.");
    } else {
        if (pendingFontSelection == cancelled)
            pendingFontSelection.reset();
        fontSelectionError.reset();
    }
    applyingFont = false;
    if (!detached)
        notify();
}

QString HalvoController::readerFontName() const
{
    const QString family =
        preferences().value(QLatin1String("fontFamily")).toString(QStringLiteral("vollkorn"));
    for (const QJsonValue &font : appSettings.value(QLatin1String("importedFonts")).toArray())
        if (font.toObject().value(QLatin1String("id")) == QJsonValue(family))
            return font.toObject().value(QLatin1String("name")).toString();
    if (family.startsWith(QLatin1String("imported:")))
        return QStringLiteral("Imported font");
    if (family.isEmpty())
        return QStringLiteral("Vollkorn");
    return family.left(1).toUpper() + family.mid(1);
}

QCoro::Task<> HalvoController::_recoverFileSelection()
{
    std::exception_ptr failure;
    try {
        const QJsonObject reply =
            (co_await bridge->command(QString::fromLatin1("app.files.recover"))).toObject();
        co_await recoverKind(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        message = QString::fromLatin1("File selection failed: ") + failureText(failure);
}

QCoro::Task<> HalvoController::recoverKind(QJsonObject reply)
{
    const QString kind = reply.value(QLatin1String("kind")).toString();
    const bool cancelled = isTrue(reply, "cancelled");
    if (kind == QLatin1String("font") && reply.value(QLatin1String("book")).isObject()) {
        co_await recoverFont(reply);
        co_return;
    }
    if (kind == QLatin1String("font") && isTrue(reply, "imported")) {
        QJsonObject settings = appSettings;
        settings.insert(QLatin1String("importedFonts"),
                        reply.value(QLatin1String("importedFonts")));
        appSettings = settings;
    }
    if (kind == QLatin1String("cover") && reply.value(QLatin1String("book")).isObject()) {
        co_await recoverCover(reply);
        co_return;
    }
    if (cancelled)
        co_return;
    if (kind == QLatin1String("pack") && reply.contains(QLatin1String("pack"))) {
        if (reply.value(QLatin1String("bookId")) == bookIdValue(current().bookId))
            vocabularyPack = reply.value(QLatin1String("pack")).toObject();
        packMessage = [&] {
            return isTrue(reply, "unchanged")
                       ? QString::fromLatin1("This vocabulary pack is already imported.")
                       : QString::fromLatin1("Vocabulary pack imported successfully.");
        }();
    } else if (kind == QLatin1String("book")) {
        const QJsonValue result = reply.value(QLatin1String("result"));
        if (result.toObject().value(QLatin1String("status")) ==
            QJsonValue(QString::fromLatin1("replacement-required"))) {
            importReplacement = result.toObject();
            co_await overlay(QString::fromLatin1("import-replacement"));
        } else {
            co_await refreshLibrary();
            message = QString::fromLatin1("Book imported successfully.");
        }
    } else if (kind == QLatin1String("folder")) {
        co_await refreshLibrary();
        message = jsonOptionalText(reply.value(QLatin1String("message")));
    } else if (kind == QLatin1String("backup")) {
        const std::optional<QString> text = jsonOptionalText(
            reply.value(QLatin1String("result")).toObject().value(QLatin1String("message")));
        backupMessage = text;
        message = text;
        co_await refreshLibrary();
    } else {
        message = jsonOptionalText(reply.value(QLatin1String("message")));
    }
}

QCoro::Task<> HalvoController::recoverFont(QJsonObject reply)
{
    if (isTrue(reply, "imported")) {
        QJsonObject settings = appSettings;
        settings.insert(QLatin1String("importedFonts"),
                        reply.value(QLatin1String("importedFonts")));
        appSettings = settings;
    }
    const QJsonObject fontBook = reply.value(QLatin1String("book")).toObject();
    const QJsonValue fontBookId = fontBook.value(QLatin1String("id"));
    if (bookIdValue(current().bookId) != fontBookId)
        co_await openBook(fontBook);
    if (detached || bookIdValue(current().bookId) != fontBookId || isPdf())
        co_return;
    const bool cancelled = isTrue(reply, "cancelled");
    pendingFontSelection = [&] {
        return cancelled ? std::nullopt : std::optional<QJsonObject>(reply);
    }();
    fontSelectionError = jsonOptionalText(reply.value(QLatin1String("error")));
    co_await overlay(QString::fromLatin1("settings"));
    co_await overlay(QString::fromLatin1("font"));
    if (!cancelled)
        co_await overlay(QString::fromLatin1("font-import"));
    if (!isTrue(reply, "needsApplication") || reply.contains(QLatin1String("error")))
        co_return;
    const LocationRef entry = currentRef();
    applyingFont = true;
    co_await _applyImportedTypeface(reply);
    applyingFont = false;
    if (!detached && currentRef() != entry && pendingFontSelection &&
        pendingFontSelection->value(QLatin1String("requestId")) ==
            reply.value(QLatin1String("requestId")))
        co_await cancelFontSelection();
}

QCoro::Task<> HalvoController::recoverCover(QJsonObject reply)
{
    QJsonObject draft = reply.value(QLatin1String("context")).toObject();
    if (!isTrue(reply, "cancelled")) {
        try {
            if (!readCover_)
                throw std::runtime_error("No image decoder");
            draft.insert(QLatin1String("cover"), readCover_(reply));
        } catch (const std::exception &) {
            draft.insert(QLatin1String("error"),
                         QString::fromLatin1("Choose a PNG, JPEG or WebP image under 10 MB."));
        }
    }
    bookInformation = reply.value(QLatin1String("book")).toObject();
    coverContext = draft;
    co_await overlay(QString::fromLatin1("book-info"));
    co_await overlay(QString::fromLatin1("book-edit"));
}

} // namespace app
