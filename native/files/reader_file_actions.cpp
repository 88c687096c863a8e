#include "reader_file_actions.h"

#include "file_io.h"
#include "platform/host/page_uploads.h"
#include "reader_bridge_context.h"
#include "reader_file_error.h"
#include "reader_picker.h"
#include "user_characters.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

std::optional<QString> decodedUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<qint64> pickLimit(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < 1 ||
        number > double(ReaderFileActions::kMaxPickBytes))
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

bool isValidExportName(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString name = value.toString();
    return (name.endsWith(QStringLiteral(".json")) || name.endsWith(QStringLiteral(".html"))) &&
           fitsUserCharacters(name, ReaderFileActions::kMaxNameCharacters) &&
           !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && std::none_of(name.begin(), name.end(), isControl);
}

// Leaves `bytes` as the one file of the picked folder below `cacheRoot` and gives its path. An
// older copy is removed first: a pick the page never read back is not kept.
QString keepPickedCopy(const QString &cacheRoot, const QByteArray &bytes)
{
    const QString folder = cacheRoot + QLatin1Char('/') + ReaderFileActions::kPickedFolder;
    fileio::makeFolder(folder, true);
    for (const QString &name : fileio::list(folder))
        fileio::removeItem(folder + QLatin1Char('/') + name);
    const QString path = folder + QLatin1Char('/') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".json");
    // A copy read back at once need not outlast a crash: it is written without syncing, as a
    // new file, so nothing planted under its name is followed.
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        copy.write(bytes) != bytes.size() || !copy.flush())
        throw ReaderFileError::failure();
    copy.close();
    return QFileInfo(path).canonicalFilePath();
}

// What a save writes: its own text, or the name of the page's upload that holds it.
struct ExportText
{
    QByteArray bytes;
    QString upload;
};

std::optional<ExportText> exportTextOf(const QJsonObject &options)
{
    const QJsonValue contents = options.value(QStringLiteral("contents"));
    const QJsonValue upload = options.value(QStringLiteral("upload"));
    if (contents.isString() && upload.isUndefined() &&
        contents.toString().size() <= ReaderFileActions::kMaxExportBytes) {
        QByteArray bytes = contents.toString().toUtf8();
        if (bytes.isEmpty() || bytes.size() > ReaderFileActions::kMaxExportBytes)
            return std::nullopt;
        return ExportText{std::move(bytes), {}};
    }
    if (contents.isUndefined() && upload.isString() && app::PageUploads::isName(upload.toString()))
        return ExportText{{}, upload.toString()};
    return std::nullopt;
}

// The text the page uploaded under `name`: UTF-8 and within the export's bound.
std::optional<QByteArray> uploadedText(const QString &name)
{
    std::optional<QByteArray> bytes =
        app::PageUploads::take(name, ReaderFileActions::kMaxExportBytes);
    if (!bytes || bytes->isEmpty() || !decodedUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

} // namespace

ReaderFileActions::ReaderFileActions(std::shared_ptr<const ReaderBridgeContext> context)
    : context_(std::move(context))
{}

ReaderFileActions::~ReaderFileActions() = default;

void ReaderFileActions::request(const QString &method, const ReaderCall &call,
                                const QString &cacheRoot)
{
    if (busy_ || context_->viewController() == nullptr) {
        call.reject(QStringLiteral("A file operation is already open or unavailable."));
        return;
    }
    if (method == QStringLiteral("pickJson")) {
        busy_ = true;
        pickJson(call, cacheRoot);
    } else if (method == QStringLiteral("saveJson")) {
        busy_ = true;
        saveJson(call);
    } else {
        call.reject(QStringLiteral("Unsupported backup operation."));
    }
}

void ReaderFileActions::refuse(const ReaderCall &call, const QString &message)
{
    busy_ = false;
    call.reject(message);
}

void ReaderFileActions::finishLater(std::function<void()> settle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<int>(alive_), settle = std::move(settle)] {
            if (alive.lock())
                busy_ = false;
            settle();
        },
        Qt::QueuedConnection);
}

void ReaderFileActions::pickJson(const ReaderCall &call, const QString &cacheRoot)
{
    const std::optional<qint64> limit = pickLimit(call.options().value(QStringLiteral("maxBytes")));
    const QJsonValue delivery = call.options().value(QStringLiteral("delivery"));
    if (!limit) {
        refuse(call, QStringLiteral("Invalid backup size limit."));
        return;
    }
    if (!delivery.isUndefined() && delivery != QLatin1String("file")) {
        refuse(call, QStringLiteral("Invalid pick delivery."));
        return;
    }
    const bool asFile = !delivery.isUndefined();
    const QString answerKey = asFile ? QStringLiteral("path") : QStringLiteral("contents");
    ReaderPicker::open(
        *context_, ReaderPicker::Mode::Backup,
        [this, alive = std::weak_ptr<int>(alive_), call, limit = *limit, asFile, answerKey,
         cacheRoot](const QStringList &chosen) {
            if (!alive.lock())
                return;
            if (chosen.isEmpty()) {
                busy_ = false;
                call.resolve({{answerKey, QJsonValue()}});
                return;
            }
            // The user may pick a link; what is read is the file it names.
            const QString path = QFileInfo(chosen.first()).canonicalFilePath();
            queue_.async([this, call, path, limit, asFile, cacheRoot] {
                std::optional<QJsonObject> answer;
                try {
                    const QByteArray bytes = fileio::readRegular(path, limit);
                    const std::optional<QString> text = decodedUtf8(bytes);
                    if (text && asFile)
                        answer =
                            QJsonObject{{QStringLiteral("path"), keepPickedCopy(cacheRoot, bytes)},
                                        {QStringLiteral("bytes"), qint64(bytes.size())}};
                    else if (text)
                        answer = QJsonObject{{QStringLiteral("contents"), *text}};
                } catch (const ReaderFileError &) {
                }
                finishLater([call, answer] {
                    if (answer)
                        call.resolve(*answer);
                    else
                        call.reject(QStringLiteral("The selected backup could not be "
                                                   "read within its size limit."));
                });
            });
        });
}

void ReaderFileActions::saveJson(const ReaderCall &call)
{
    const QJsonObject &options = call.options();
    const QJsonValue name = options.value(QStringLiteral("suggestedName"));
    const std::optional<ExportText> text =
        isValidExportName(name) ? exportTextOf(options) : std::nullopt;
    // An upload is taken once, whatever becomes of its save.
    const QString upload = options.value(QStringLiteral("upload")).toString();
    if (!text) {
        app::PageUploads::discard(upload);
        refuse(call, QStringLiteral("Invalid JSON export."));
        return;
    }
    channels::FilePanels *panels = context_->panels();
    if (panels == nullptr) {
        app::PageUploads::discard(upload);
        refuse(call, QStringLiteral("The save panel is unavailable."));
        return;
    }
    const QString suggested = name.toString();
    const QStringList filters{suggested.endsWith(QStringLiteral(".html"))
                                  ? QStringLiteral("HTML (*.html)")
                                  : QStringLiteral("JSON (*.json)")};
    panels->saveFile(QStringLiteral("Save Export"), suggested, filters,
                     [this, alive = std::weak_ptr<int>(alive_), call,
                      text = *text](std::optional<QString> path) {
                         if (!alive.lock())
                             return;
                         if (!path || path->isEmpty()) {
                             app::PageUploads::discard(text.upload);
                             busy_ = false;
                             call.resolve({{QStringLiteral("saved"), false}});
                             return;
                         }
                         queue_.async([this, call, text, target = *path] {
                             const std::optional<QByteArray> bytes =
                                 text.upload.isEmpty() ? std::optional(text.bytes)
                                                       : uploadedText(text.upload);
                             bool saved = false;
                             try {
                                 if (!bytes)
                                     throw ReaderFileError::failure();
                                 fileio::writeAtomically(target, *bytes);
                                 saved = true;
                             } catch (const ReaderFileError &) {
                             }
                             finishLater([call, saved] {
                                 if (saved)
                                     call.resolve({{QStringLiteral("saved"), true}});
                                 else
                                     call.reject(
                                         QStringLiteral("The export could not be written."));
                             });
                         });
                     });
}
