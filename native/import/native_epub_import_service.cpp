#include "native_epub_import_service.h"

#include "import_error.h"
#include "import_preparer.h"
#include "import_stage.h"
#include "import_thumbnail.h"
#include "path_bytes.h"
#include "reader_account_storage.h"
#include "reader_book_formats.h"
#include "reader_bridge_context.h"
#include "reader_file_error.h"
#include "reader_folder_access.h"
#include "reader_picker.h"
#include "reader_storage.h"
#include "resolved_path.h"
#include "system_failure.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>

namespace {

// Book import is background work: it yields to the interface and to reading.
constexpr int kUtilityNice = 5;

std::filesystem::path localPath(const QString &path)
{
    return pathbytes::bytes(path).toStdString();
}

std::optional<QString> textOption(const ReaderCall &call, const char *key)
{
    const QJsonValue value = call.options().value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

qint64 integerOption(const ReaderCall &call, const char *key, qint64 fallback)
{
    const QJsonValue value = call.options().value(QLatin1String(key));
    const double number = value.toDouble();
    const bool integral = value.isDouble() && number == static_cast<double>(value.toInteger());
    return integral ? value.toInteger() : fallback;
}

// What the reply says about a failed preparation.
QString describeFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ImportError &error) {
        return QString::fromStdString(error.what());
    } catch (const ReaderFileError &error) {
        return error.code() != 0
                   ? QString::fromStdString(std::generic_category().message(error.code()))
                   : error.message();
    } catch (const std::system_error &error) {
        // The system's wording without the path, which the page has no use for.
        return QString::fromStdString(error.code().message());
    } catch (const std::exception &error) {
        return QString::fromStdString(error.what());
    }
}

QJsonObject prepareSource(const std::filesystem::path &dataRoot, const QString &sourceUri,
                          const QString &fileName, qint64 expectedBytes, const ImportStage &stage)
{
    SourceKind kind;
    if (const std::optional<QString> format = ReaderBookFormats::sourceFormat(fileName))
        kind.format = format->toStdString();
    kind.limit = ReaderBookFormats::sourceLimit(fileName);
    return ImportPreparer(ImportSpace::onFileSystemOf(dataRoot))
        .prepare(sourceUri.toStdString(), fileName.toStdString(), kind, expectedBytes, stage)
        .toJson();
}

// Creates a stage, lets fill stage the source into it and answers its result. On any failure
// the stage goes again before the failure is answered, so no partial stage is left behind.
void importIntoNewStage(const ReaderCall &call, const std::filesystem::path &staging,
                        const std::function<QJsonObject(const ImportStage &)> &fill)
{
    std::optional<ImportStage> stage;
    try {
        stage = ImportStage::create(staging);
        call.resolve(fill(*stage));
    } catch (...) {
        if (stage) {
            std::error_code ignored;
            std::filesystem::remove_all(stage->folder(), ignored);
        }
        call.reject(describeFailure(std::current_exception()));
    }
}

// A book file downloaded from the account's cloud library: a plain file (no link) named by its
// download token, directly in the scope's download folder, which is no link either.
bool isCloudDownload(const QString &sourceUri, const std::optional<QString> &scope)
{
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_-]{16}\\.source$"));
    const QUrl url(sourceUri);
    if (!scope || !url.isLocalFile())
        return false;
    const QFileInfo file(url.toLocalFile());
    const QFileInfo folder(ReaderAccountStorage::cloudDownloads(*scope));
    return kName.match(file.fileName()).hasMatch() && !file.isSymLink() && file.isFile() &&
           folder.isDir() && !folder.isSymLink() &&
           file.absolutePath() == folder.absoluteFilePath() &&
           file.canonicalPath() == folder.canonicalFilePath();
}

std::filesystem::path dataRootOf(const std::optional<QString> &scope)
{
    return localPath(ReaderAccountStorage::root(ReaderAccountStorage::Directory::Documents, scope));
}

} // namespace

NativeEpubImportService::NativeEpubImportService()
    : queue_(QStringLiteral("com.corvanto.tessikreader.ios.epub-import"))
{
    queue_.async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice); });
}

NativeEpubImportService::~NativeEpubImportService()
{
    // A panel still showing can no longer reach this service; its request is still answered.
    if (pendingPickerCall_)
        pendingPickerCall_->resolve({{"cancelled", true}});
}

void NativeEpubImportService::load()
{
    // Queued before any request of this scope, so no import of this run owns a stage yet.
    queue_.async([this, root = stagingRoot()] {
        try {
            lease_.acquire(root);
        } catch (const std::exception &error) {
            qWarning("Stages left by an earlier run could not be removed: %s", error.what());
        }
    });
}

std::filesystem::path NativeEpubImportService::stagingRoot() const
{
    return ImportStage::stagingRoot(dataRootOf(accountNamespace()));
}

void NativeEpubImportService::pickAndPrepare(const ReaderCall &call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = QPointer<NativeEpubImportService>(this), call] {
            if (self)
                self->showPicker(call);
            else
                call.reject(QStringLiteral("The EPUB picker is unavailable."));
        },
        Qt::QueuedConnection);
}

void NativeEpubImportService::showPicker(const ReaderCall &call)
{
    if (pendingPickerCall_) {
        call.reject(QStringLiteral("An EPUB picker is already open."));
        return;
    }
    if (!bridge() || bridge()->viewController() == nullptr) {
        call.reject(QStringLiteral("The EPUB picker is unavailable."));
        return;
    }
    pendingPickerCall_ = call;
    ReaderPicker::open(*bridge(), ReaderPicker::Mode::Book,
                       [self = QPointer<NativeEpubImportService>(this)](QStringList paths) {
                           if (self)
                               self->documentPicker(paths);
                       });
}

void NativeEpubImportService::documentPicker(const QStringList &paths)
{
    if (!pendingPickerCall_)
        return;
    const ReaderCall call = *std::exchange(pendingPickerCall_, std::nullopt);
    if (paths.isEmpty()) {
        call.resolve({{"cancelled", true}});
        return;
    }
    const QString path = paths.first();
    queue_.async([call, path, dataRoot = dataRootOf(accountNamespace()), staging = stagingRoot()] {
        struct stat status
        {
        };
        if (::stat(localPath(path).c_str(), &status) != 0) {
            call.reject(QString::fromStdString(std::generic_category().message(errno)));
            return;
        }
        const QString fileName = pathbytes::shown(QFileInfo(path).fileName());
        importIntoNewStage(call, staging, [&](const ImportStage &stage) {
            QJsonObject result =
                prepareSource(dataRoot, fileUrlText(path), fileName, status.st_size, stage);
            result.insert("fileName", fileName);
            return result;
        });
    });
}

void NativeEpubImportService::prepareImport(const ReaderCall &call)
{
    const std::optional<QString> sourceUri = textOption(call, "sourceUri");
    if (!sourceUri || sourceUri->isEmpty()) {
        call.reject(QStringLiteral("The selected EPUB does not expose a native source URL."));
        return;
    }
    try {
        ReaderStorage(accountNamespace()).location(*sourceUri);
    } catch (const ReaderFileError &) {
        if (!isCloudDownload(*sourceUri, accountNamespace())) {
            call.reject(QStringLiteral("Source is outside reader storage; use the book picker."));
            return;
        }
    }
    const QString fileName = textOption(call, "fileName").value_or(QStringLiteral("book.epub"));
    const qint64 expectedBytes = integerOption(call, "expectedBytes", 0);
    queue_.async([call, sourceUri = *sourceUri, fileName, expectedBytes,
                  dataRoot = dataRootOf(accountNamespace()), staging = stagingRoot()] {
        importIntoNewStage(call, staging, [&](const ImportStage &stage) {
            return prepareSource(dataRoot, sourceUri, fileName, expectedBytes, stage);
        });
    });
}

void NativeEpubImportService::prepareLinkedImport(const ReaderCall &call)
{
    static const QRegularExpression kHash(QStringLiteral("^[a-f0-9]{64}$"));
    const std::optional<QString> sourceUri = textOption(call, "sourceUri");
    const std::optional<QString> fileName = textOption(call, "fileName");
    const std::optional<QString> expectedHash = textOption(call, "expectedHash");
    if (!sourceUri || !fileName || !expectedHash || !kHash.match(*expectedHash).hasMatch()) {
        call.reject(QStringLiteral("The linked book source is invalid."));
        return;
    }
    const qint64 expectedBytes = integerOption(call, "expectedBytes", 0);
    queue_.async([call, sourceUri = *sourceUri, fileName = *fileName, expectedHash = *expectedHash,
                  expectedBytes, scope = accountNamespace(),
                  dataRoot = dataRootOf(accountNamespace()), staging = stagingRoot()] {
        importIntoNewStage(call, staging, [&](const ImportStage &stage) {
            // The copy reads the very path the access check let through.
            const QJsonObject result =
                ReaderFolderAccess::withSource(sourceUri, scope, [&](const QString &path) {
                    return prepareSource(dataRoot, fileUrlText(path), fileName, expectedBytes,
                                         stage);
                });
            const QJsonValue hash = result.value("sourceHash");
            if (!hash.isString() || hash.toString() != expectedHash)
                throw ImportError("Book changed during preparation.");
            return result;
        });
    });
}

std::optional<ImportStage> NativeEpubImportService::requestedStage(const ReaderCall &call) const
{
    const QString id = textOption(call, "stageId").value_or(QString());
    std::optional<ImportStage> stage = ImportStage::find(stagingRoot(), id.toStdString());
    if (!stage)
        call.reject(QStringLiteral("Invalid EPUB import stage."));
    return stage;
}

void NativeEpubImportService::discardStage(const ReaderCall &call)
{
    const std::optional<ImportStage> stage = requestedStage(call);
    if (!stage)
        return;
    queue_.async([call, folder = stage->folder()] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        call.resolve({});
    });
}

void NativeEpubImportService::releaseSource(const ReaderCall &call)
{
    const std::optional<ImportStage> stage = requestedStage(call);
    if (!stage)
        return;
    queue_.async([call, stage = *stage] {
        for (const char *format : {"epub", "pdf", "html", "markdown", "txt"}) {
            std::error_code ignored;
            std::filesystem::remove(stage.source(format), ignored);
        }
        call.resolve({});
    });
}

void NativeEpubImportService::createThumbnail(const ReaderCall &call)
{
    const std::optional<ImportStage> stage = requestedStage(call);
    if (!stage)
        return;
    const QString sourcePath = textOption(call, "sourcePath").value_or(QString());
    queue_.async([call, stage = *stage, sourcePath] {
        call.resolve(ImportThumbnail::create(stage, sourcePath));
    });
}
