#include "platform/fonts/native_font_store.h"

#include "platform/fonts/font_files.h"
#include "platform/host/background_work.h"
#include "platform/host/json_options.h"
#include "platform/host/reader_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace app {

namespace {

bool isFontHash(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

// The length of an existing file; a missing one fails with the file system's error.
qint64 existingSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fileFailure(file);
    return file.size();
}

QJsonObject retain(const QString &folder, const QJsonObject &options)
{
    const QJsonValue hashes = options.value(QStringLiteral("hashes"));
    const QJsonArray list = hashes.toArray();
    require(hashes.isArray() && list.size() <= NativeFontStore::kMaxRetained &&
                std::all_of(list.begin(), list.end(), isFontHash),
            "Invalid saved font IDs.");
    QSet<QString> kept;
    for (const QJsonValue &hash : list)
        kept.insert(hash.toString());
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const bool partial = name.endsWith(QLatin1String(".part")) && isFontHash(name.chopped(5));
        const bool dropped = isFontHash(name) && !kept.contains(name);
        if ((partial || dropped) && !QFile::remove(entry.filePath()))
            throw std::runtime_error(QStringLiteral("Could not delete %1").arg(name).toStdString());
    }
    return {{QStringLiteral("retained"), true}};
}

QJsonObject stat(const QString &saved)
{
    const QFileInfo info(saved);
    if (!info.isFile())
        return {{QStringLiteral("size"), QJsonValue(QJsonValue::Null)}};
    return {{QStringLiteral("size"), info.size()}};
}

QJsonObject read(const QString &saved, const QJsonObject &options)
{
    const auto offset = integerOption(options, QStringLiteral("offset"));
    const auto length = integerOption(options, QStringLiteral("length"));
    static constexpr char invalid[] = "Invalid saved font read.";
    require(offset && length && *offset >= 0 && *length >= 1 &&
                *length <= NativeFontStore::kMaxPieceBytes &&
                *offset + *length <= NativeFontStore::kMaxFontBytes,
            invalid);
    require(*offset + *length <= existingSize(saved), invalid);
    QFile file(saved);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(*offset))
        fileFailure(file);
    const QByteArray bytes = file.read(*length);
    if (bytes.size() != *length)
        fileFailure(file);
    return {{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
}

QJsonObject write(const QString &partial, const QJsonObject &options)
{
    static constexpr char invalid[] = "Invalid saved font write.";
    const auto offset = integerOption(options, QStringLiteral("offset"));
    const QJsonValue text = options.value(QStringLiteral("base64"));
    const qsizetype textLength = text.toString().size();
    require(offset && *offset >= 0 && *offset < NativeFontStore::kMaxFontBytes && text.isString() &&
                textLength >= 1 && textLength <= NativeFontStore::kMaxPieceBase64,
            invalid);
    const auto decoded = QByteArray::fromBase64Encoding(text.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("Invalid base64 text");
    const qint64 count = decoded.decoded.size();
    require(count >= 1 && count <= NativeFontStore::kMaxPieceBytes &&
                *offset + count <= NativeFontStore::kMaxFontBytes,
            invalid);
    if (*offset > 0) {
        const QFileInfo info(partial);
        require(info.isFile() && info.size() == *offset, invalid);
    }
    QFile file(partial);
    const auto mode = *offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                   : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(mode) || file.write(decoded.decoded) != count || !file.flush())
        fileFailure(file);
    file.close();
    return {{QStringLiteral("written"), count}};
}

QJsonObject commit(const QString &partial, const QString &saved, const QJsonObject &options)
{
    static constexpr char incomplete[] = "Incomplete saved font.";
    const auto size = integerOption(options, QStringLiteral("size"));
    require(size && *size >= 1 && *size <= NativeFontStore::kMaxFontBytes, incomplete);
    require(existingSize(partial) == *size, incomplete);
    // rename(2) replaces a saved font of the same hash in one step.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(saved).constData()))
        throw std::runtime_error(std::strerror(errno));
    return {{QStringLiteral("saved"), true}};
}

} // namespace

NativeFontStore::NativeFontStore(std::function<QString()> accountFolder)
    : accountFolder_(std::move(accountFolder))
{}

QCoro::Task<QJsonObject> NativeFontStore::request(QString method, QJsonObject options)
{
    std::shared_ptr<bool> busy = busy_;
    require(!*busy, "Font storage is busy.");
    *busy = true;
    struct Release
    {
        std::shared_ptr<bool> busy;
        ~Release() { *busy = false; }
    } release{busy};
    const QString folder = accountFolder_() + QStringLiteral("/reader-fonts");
    auto work = runInBackground<QJsonObject>(
        [folder, method, options] { return perform(folder, method, options); });
    co_return co_await work;
}

QJsonObject NativeFontStore::perform(const QString &folder, const QString &method,
                                     const QJsonObject &options)
{
    ReaderFolders::ensurePrivateFolder(folder);
    if (method == QLatin1String("retain"))
        return retain(folder, options);
    const QJsonValue hash = options.value(QStringLiteral("hash"));
    require(isFontHash(hash), "Invalid saved font ID.");
    const QString saved = folder + QLatin1Char('/') + hash.toString();
    const QString partial = saved + QStringLiteral(".part");
    if (method == QLatin1String("stat"))
        return stat(saved);
    if (method == QLatin1String("read"))
        return read(saved, options);
    if (method == QLatin1String("write"))
        return write(partial, options);
    if (method == QLatin1String("commit"))
        return commit(partial, saved, options);
    throw std::runtime_error("Invalid font storage method.");
}

} // namespace app
