#include "platform/fonts/font_selection_folder.h"

#include "platform/fonts/font_files.h"
#include "platform/host/json_options.h"
#include "platform/host/reader_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app {

namespace {

const QString kSelection = QStringLiteral("selection.json");
const QString kSelectionTemp = QStringLiteral("selection.tmp");
const QString kFolderPending = QStringLiteral("folder-pending");

bool isFileId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

// Writes `bytes` to `path` and makes sure they reached the disk before the caller goes on.
void writeDurably(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        fileFailure(file);
}

void renameOver(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::runtime_error(std::strerror(errno));
}

// Opens `path` for reading when it is a regular file. Anything else (a FIFO, a device) holds no
// stored font and could block or stream for ever, so it is refused as empty without a read.
void openRegular(QFile &input, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::strerror(errno));
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw FontRejected("Font file is empty.");
    }
    if (!input.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fileFailure(input);
    }
}

QString entryId(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("id")).toString();
}

QString randomFileId()
{
    QByteArray bytes(8, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 2);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

FontSelectionFolder::FontSelectionFolder(QString path)
    : path_(std::move(path))
{}

QString FontSelectionFolder::file(const QString &name) const
{
    return path_ + QLatin1Char('/') + name;
}

bool FontSelectionFolder::exists() const
{
    return QFileInfo(path_).isDir();
}

void FontSelectionFolder::create() const
{
    ReaderFolders::ensurePrivateFolder(path_);
}

void FontSelectionFolder::remove() const
{
    if (QFileInfo(path_).exists() && !QDir(path_).removeRecursively())
        throw std::runtime_error("Could not delete the font selection");
}

QJsonArray FontSelectionFolder::load() const
{
    QFile saved(file(kSelection));
    if (!saved.exists())
        return {};
    if (!saved.open(QIODevice::ReadOnly))
        fileFailure(saved);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(saved.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    require(document.isObject(), "The saved font selection is not an object");
    const QJsonObject object = document.object();
    QJsonArray entries;
    if (object.contains(QStringLiteral("files"))) {
        require(object.value(QStringLiteral("files")).isArray(),
                "The saved font selection has no file list");
        entries = object.value(QStringLiteral("files")).toArray();
    } else {
        QJsonObject legacy = object;
        legacy.insert(QStringLiteral("id"), QStringLiteral("legacy"));
        entries.append(legacy);
    }
    require(entries.size() <= kMaxEntries, "Too many font files.");
    return entries;
}

void FontSelectionFolder::save(const QJsonArray &entries) const
{
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("files"), entries}}).toJson();
    writeDurably(file(kSelectionTemp), text);
    renameOver(file(kSelectionTemp), file(kSelection));
}

QString FontSelectionFolder::stagedPath(const QJsonObject &entry) const
{
    const QString id = entryId(entry);
    require(isFileId(id), "Invalid font file ID.");
    return file(id == QLatin1String("legacy") ? QStringLiteral("font")
                                              : QStringLiteral("font-") + id);
}

void FontSelectionFolder::clean(const QJsonArray &entries) const
{
    QSet<QString> keep;
    for (const QJsonValue &entry : entries)
        keep.insert(QFileInfo(stagedPath(entry.toObject())).fileName());
    const QFileInfoList listed =
        QDir(path_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : listed) {
        const QString name = info.fileName();
        const bool temporary = name.endsWith(QLatin1String(".tmp"));
        const bool staged =
            name == QLatin1String("font") || name.startsWith(QLatin1String("font-"));
        if ((temporary || (staged && !keep.contains(name))) && !QFile::remove(info.filePath()))
            throw std::runtime_error(QStringLiteral("Could not delete %1").arg(name).toStdString());
    }
}

bool FontSelectionFolder::isFolderPending() const
{
    return QFileInfo::exists(file(kFolderPending));
}

void FontSelectionFolder::markFolderPending() const
{
    writeDurably(file(kFolderPending), "pending");
}

void FontSelectionFolder::clearFolderPending() const
{
    QFile marker(file(kFolderPending));
    if (marker.exists() && !marker.remove())
        fileFailure(marker);
}

QJsonArray FontSelectionFolder::recoverable(const QJsonArray &entries) const
{
    QJsonArray kept;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.contains(QStringLiteral("error")) || QFileInfo::exists(stagedPath(entry)))
            kept.append(entry);
    }
    return kept;
}

QByteArray FontSelectionFolder::read(const QJsonArray &entries, const QJsonObject &options) const
{
    static constexpr char invalid[] = "Invalid font read.";
    const QJsonValue id = options.value(QStringLiteral("id"));
    const auto match = std::find_if(entries.begin(), entries.end(), [&](const QJsonValue &e) {
        return e.toObject().value(QStringLiteral("id")) == id;
    });
    const auto offset = integerOption(options, QStringLiteral("offset"));
    const auto length = integerOption(options, QStringLiteral("length"));
    require(match != entries.end() && offset && length && *offset >= 0 && *length >= 1 &&
                *length <= kMaxReadBytes,
            invalid);
    const QJsonObject entry = match->toObject();
    const auto size = integerOption(entry, QStringLiteral("size"));
    require(size && *offset + *length <= *size, invalid);
    QFile staged(stagedPath(entry));
    if (!staged.open(QIODevice::ReadOnly) || !staged.seek(*offset))
        fileFailure(staged);
    const QByteArray bytes = staged.read(*length);
    if (bytes.size() != *length)
        fileFailure(staged);
    return bytes;
}

QJsonObject FontSelectionFolder::stage(const QString &source) const
{
    const QString id = randomFileId();
    QFile input;
    openRegular(input, source);
    QFile copy(file(id + QStringLiteral(".tmp")));
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fileFailure(copy);
    qint64 copied = 0;
    for (;;) {
        const QByteArray piece = input.read(256 * 1024);
        if (piece.isEmpty()) {
            if (input.error() != QFile::NoError)
                fileFailure(input);
            break;
        }
        copied += piece.size();
        if (copied > kMaxFontBytes)
            throw FontRejected("Font exceeds 10 MB.");
        if (copy.write(piece) != piece.size())
            fileFailure(copy);
    }
    if (copied == 0)
        throw FontRejected("Font file is empty.");
    if (!copy.flush())
        fileFailure(copy);
    copy.close();
    renameOver(copy.fileName(), file(QStringLiteral("font-") + id));
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), QFileInfo(source).fileName().left(512)},
            {QStringLiteral("size"), copied}};
}

QJsonArray FontSelectionFolder::stageSelection(const QJsonArray &kept,
                                               const QStringList &chosen) const
{
    require(chosen.size() + kept.size() <= kMaxEntries, "Choose at most 32 font files.");
    static constexpr char tooLarge[] = "Selected fonts exceed 50 MB.";
    qint64 total = 0;
    for (const QJsonValue &entry : kept)
        total += integerOption(entry.toObject(), QStringLiteral("size")).value_or(0);
    QJsonArray selection = kept;
    for (const QString &source : chosen) {
        const qint64 length = QFileInfo(source).size();
        total += length;
        require(total <= kMaxTotalBytes, tooLarge);
        try {
            const QJsonObject entry = stage(source);
            total += entry.value(QStringLiteral("size")).toInteger() - length;
            require(total <= kMaxTotalBytes, tooLarge);
            selection.append(entry);
        } catch (const FontRejected &rejected) {
            selection.append(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("rejected-%1").arg(selection.size())},
                {QStringLiteral("name"), QFileInfo(source).fileName().left(512)},
                {QStringLiteral("size"), 0},
                {QStringLiteral("error"), QString::fromUtf8(rejected.what())}});
        }
    }
    return selection;
}

QJsonObject FontSelectionFolder::result(const QJsonArray &entries, bool folder) const
{
    QJsonArray files;
    for (const QJsonValue &value : entries) {
        QJsonObject entry = value.toObject();
        entry.insert(QStringLiteral("path"), QUrl::fromLocalFile(stagedPath(entry)).toString());
        files.append(entry);
    }
    QJsonObject answer{{QStringLiteral("files"), files}, {QStringLiteral("folder"), folder}};
    if (!files.isEmpty())
        answer.insert(QStringLiteral("file"), files.first());
    return answer;
}

QStringList FontSelectionFolder::listFonts(const QString &folder, qsizetype kept)
{
    if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isReadable())
        throw std::runtime_error("The chosen folder cannot be read");
    static const QRegularExpression fontName(QStringLiteral("\\.(ttf|otf)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QFileInfoList listed = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList chosen;
    qsizetype counted = 0;
    for (const QFileInfo &info : listed) {
        require(++counted <= kMaxListed, "Choose a folder with at most 256 entries.");
        const QString name = info.fileName();
        if (info.isFile() && !name.startsWith(QLatin1Char('.')) && fontName.match(name).hasMatch())
            chosen.append(info.filePath());
        require(chosen.size() + kept <= kMaxEntries, "Choose at most 32 font files.");
    }
    return chosen;
}

} // namespace app
