#include "platform/fonts/native_font_picker.h"

#include "core/completer.h"
#include "platform/fonts/font_selection_folder.h"
#include "platform/host/background_work.h"
#include "platform/host/json_options.h"

#include <QRegularExpression>

namespace app {

namespace {

bool isRequestId(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9-]{1,128}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// The saved entries named by "keep", in their saved order.
QJsonArray keptEntries(const QJsonArray &saved, const QJsonObject &options)
{
    const QJsonValue keep = options.value(QStringLiteral("keep"));
    const QJsonArray ids = keep.toArray();
    require(keep.isArray() && ids.size() <= FontSelectionFolder::kMaxEntries,
            "Invalid font selection.");
    for (const QJsonValue &id : ids) {
        const bool known = id.isString() && std::any_of(saved.begin(), saved.end(), [&](auto e) {
                               return e.toObject().value(QStringLiteral("id")) == id;
                           });
        require(known, "Invalid font selection.");
    }
    QJsonArray kept;
    for (const QJsonValue &entry : saved) {
        if (ids.contains(entry.toObject().value(QStringLiteral("id"))))
            kept.append(entry);
    }
    return kept;
}

QCoro::Task<QStringList> askForFonts(const FontPickerPanels &panels)
{
    Completer<QStringList> chosen;
    panels.openFonts([chosen](QStringList files) { chosen.complete(std::move(files)); });
    co_return co_await chosen;
}

QCoro::Task<std::optional<QString>> askForFolder(const FontPickerPanels &panels)
{
    Completer<std::optional<QString>> chosen;
    panels.chooseFolder(
        [chosen](std::optional<QString> folder) { chosen.complete(std::move(folder)); });
    co_return co_await chosen;
}

} // namespace

NativeFontPicker::NativeFontPicker(FontPickerPanels panels)
    : panels_(std::move(panels))
{}

QCoro::Task<QJsonObject> NativeFontPicker::request(QString method, QJsonObject options)
{
    return run(panels_, busy_, std::move(method), std::move(options));
}

QCoro::Task<QJsonObject> NativeFontPicker::run(FontPickerPanels panels, std::shared_ptr<bool> busy,
                                               QString method, QJsonObject options)
{
    require(!*busy, "A font selection is already open.");
    const QJsonValue requestId = options.value(QStringLiteral("requestId"));
    require(isRequestId(requestId), "Invalid font selection request.");
    *busy = true;
    struct Release
    {
        std::shared_ptr<bool> busy;
        ~Release() { *busy = false; }
    } release{busy};

    const QString folder =
        panels.applicationSupport() + QStringLiteral("/font-picker/") + requestId.toString();
    const bool pick = method == QLatin1String("pick");
    if (pick || method == QLatin1String("folder")) {
        auto chosen = choose(panels, folder, !pick, options);
        co_return co_await chosen;
    }
    auto work = runInBackground<QJsonObject>([folder, method, options]() -> QJsonObject {
        const FontSelectionFolder staging(folder);
        if (method == QLatin1String("finish")) {
            staging.remove();
            return {{QStringLiteral("finished"), true}};
        }
        const QJsonArray saved = staging.load();
        if (method == QLatin1String("recover")) {
            const QJsonArray kept = staging.recoverable(saved);
            if (kept.isEmpty())
                return {};
            QJsonObject answer = staging.result(kept, false);
            if (staging.isFolderPending())
                answer.insert(QStringLiteral("needsFolderSelection"), true);
            return answer;
        }
        if (method == QLatin1String("read"))
            return {{QStringLiteral("base64"),
                     QString::fromLatin1(staging.read(saved, options).toBase64())}};
        throw std::runtime_error("Invalid font picker method.");
    });
    co_return co_await work;
}

QCoro::Task<QJsonObject> NativeFontPicker::choose(FontPickerPanels panels, QString folder,
                                                  bool byFolder, QJsonObject options)
{
    auto prepared = runInBackground<QJsonArray>([folder, byFolder, options] {
        const FontSelectionFolder staging(folder);
        const QJsonArray saved = staging.load();
        staging.create();
        staging.clean(saved);
        if (!byFolder)
            return QJsonArray();
        const QJsonArray kept = keptEntries(saved, options);
        staging.markFolderPending();
        return kept;
    });
    const QJsonArray kept = co_await prepared;

    QStringList chosen;
    std::optional<QString> chosenFolder;
    if (byFolder) {
        auto asked = askForFolder(panels);
        chosenFolder = co_await asked;
    } else {
        auto asked = askForFonts(panels);
        chosen = co_await asked;
    }
    auto staged = runInBackground<QJsonObject>([=]() mutable -> QJsonObject {
        const FontSelectionFolder staging(folder);
        if (byFolder && !chosenFolder) {
            staging.clearFolderPending();
            return {{QStringLiteral("cancelled"), true}, {QStringLiteral("folder"), true}};
        }
        if (byFolder)
            chosen = FontSelectionFolder::listFonts(*chosenFolder, kept.size());
        else if (chosen.isEmpty())
            return {{QStringLiteral("cancelled"), true}};
        const QJsonArray selection = staging.stageSelection(kept, chosen);
        staging.save(selection);
        staging.clearFolderPending();
        staging.clean(selection);
        return staging.result(selection, byFolder);
    });
    co_return co_await staged;
}

} // namespace app
