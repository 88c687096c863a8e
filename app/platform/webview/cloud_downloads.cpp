#include "cloud_downloads.h"

#include "account_config.h"
#include "account_failure.h"
#include "completer.h"
#include "host/reader_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

namespace app {

namespace {

const QStringList kFormats = {QStringLiteral("epub"), QStringLiteral("pdf"), QStringLiteral("txt"),
                              QStringLiteral("markdown"), QStringLiteral("html")};

account::AccountFailure closedFailure()
{
    return account::AccountFailure(QStringLiteral("CANCELLED"),
                                   QStringLiteral("The account workspace closed."));
}

account::AccountFailure unsafeFailure()
{
    return account::AccountFailure(
        QStringLiteral("UNAVAILABLE"),
        QStringLiteral("The cloud source could not be downloaded safely. Your local book is "
                       "unchanged."));
}

QString drawToken()
{
    QByteArray bytes(12, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 3);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// What one transfer has seen so far; shared with the reply's handlers, which may outlive the
// coroutine's frame by a turn of the event loop.
struct Transfer
{
    QFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 count = 0;
    bool failed = false;
};

} // namespace

struct CloudDownloads::Description
{
    QUrl url;
    qint64 bytes = 0;
    QString sourceSha256;
    QString sourceFormat;
    QJsonValue sourceRevisionId;
};

CloudDownloads::CloudDownloads(QString directory, CloudHandler handler, QUrl storage, Limits limits)
    : directory_(std::move(directory))
    , handler_(std::move(handler))
    , storage_(std::move(storage))
    , limits_(limits)
    , network_(std::make_unique<QNetworkAccessManager>())
{
    if (!account::isStorageOrigin(storage_))
        throw std::invalid_argument("The cloud storage host is not a safe origin.");
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_->setCookieJar(nullptr);
    // A run that ended before releasing its files leaves them here; nobody else will.
    const QFileInfo folder(directory_);
    if (folder.isDir() && !folder.isSymLink()) {
        const QDir dir(directory_);
        for (const QFileInfo &file :
             dir.entryInfoList({QStringLiteral("*.source")}, QDir::Files | QDir::System)) {
            QFile::remove(file.filePath());
        }
    }
}

CloudDownloads::~CloudDownloads()
{
    dispose();
}

QString CloudDownloads::folderOf(const QString &temporary, const QString &accountNamespace)
{
    return temporary + QStringLiteral("/accounts/") + accountNamespace +
           QStringLiteral("/tessik-cloud-downloads");
}

QCoro::Task<QJsonValue> CloudDownloads::request(QString operation, QJsonObject options)
{
    if (closed_)
        throw closedFailure();
    if (operation == QLatin1String("releaseNative"))
        co_return release(options);
    if (operation == QLatin1String("downloadNative"))
        co_return co_await download(std::move(options));
    co_return co_await handler_(std::move(operation), std::move(options));
}

QJsonValue CloudDownloads::release(const QJsonObject &options)
{
    const QJsonValue token = options.value(QLatin1String("token"));
    if (options.size() != 1 || !token.isString())
        throw std::invalid_argument("releaseNative takes one token.");
    if (files_.contains(token.toString()))
        forget(token.toString());
    return QJsonObject{{QStringLiteral("released"), true}};
}

void CloudDownloads::forget(const QString &token)
{
    QFile::remove(files_.take(token));
}

CloudDownloads::Description CloudDownloads::describe(const QJsonValue &answer) const
{
    const QJsonObject object = answer.toObject();
    Description description;
    const QJsonValue url = object.value(QLatin1String("url"));
    description.url = QUrl(url.toString(), QUrl::StrictMode);
    const bool addressed = url.isString() && description.url.isValid() &&
                           description.url.scheme() == storage_.scheme() &&
                           description.url.host() == storage_.host() &&
                           description.url.port() == storage_.port() &&
                           description.url.userInfo().isEmpty();
    const QJsonValue bytes = object.value(QLatin1String("bytes"));
    const double size = bytes.toDouble(-1);
    description.bytes = qint64(size);
    const bool sized =
        bytes.isDouble() && double(description.bytes) == size && size >= 1 && size <= kMaxBytes;
    description.sourceSha256 = object.value(QLatin1String("sourceSha256")).toString();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    description.sourceFormat = object.value(QLatin1String("sourceFormat")).toString();
    description.sourceRevisionId = object.value(QLatin1String("sourceRevisionId"));
    // Passed on even when absent, so the answer always has all six keys.
    if (description.sourceRevisionId.isUndefined())
        description.sourceRevisionId = QJsonValue(QJsonValue::Null);
    if (!addressed || !sized || !hex.match(description.sourceSha256).hasMatch() ||
        !kFormats.contains(description.sourceFormat))
        throw std::invalid_argument("The cloud source description is not usable.");
    return description;
}

void CloudDownloads::prepareFolder() const
{
    const QString parent = QFileInfo(directory_).path();
    if (QFileInfo(directory_).isSymLink() || QFileInfo(parent).isSymLink())
        throw std::runtime_error("Download storage cannot use links.");
    ReaderFolders::ensurePrivateFolder(directory_);
}

QCoro::Task<QJsonValue> CloudDownloads::download(QJsonObject options)
{
    QPointer<CloudDownloads> self(this);
    const QJsonValue answer = co_await handler_(QStringLiteral("download"), std::move(options));
    if (!self || closed_)
        throw closedFailure();
    const Description description = describe(answer);
    prepareFolder();
    const QString token = drawToken();
    const QString path = directory_ + QLatin1Char('/') + token + QStringLiteral(".source");
    files_.insert(token, path);
    bool fetched = false;
    try {
        co_await fetch(description, path);
        fetched = true;
    } catch (...) {
    }
    if (!self) {
        QFile::remove(path);
        throw unsafeFailure();
    }
    if (!fetched || closed_) {
        forget(token);
        throw unsafeFailure();
    }
    co_return QJsonObject{
        {QStringLiteral("uri"), QUrl::fromLocalFile(path).toString()},
        {QStringLiteral("token"), token},
        {QStringLiteral("bytes"), description.bytes},
        {QStringLiteral("sourceSha256"), description.sourceSha256},
        {QStringLiteral("sourceFormat"), description.sourceFormat},
        {QStringLiteral("sourceRevisionId"), description.sourceRevisionId},
    };
}

QCoro::Task<> CloudDownloads::fetch(Description description, QString path)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->file.setFileName(path);
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("The download file could not be written.");

    QNetworkRequest request(description.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = network_->get(request);
    Completer<bool> finished;
    transfers_.insert(reply, finished);

    const qint64 expected = description.bytes;
    auto fail = [transfer, reply] {
        if (!transfer->failed) {
            transfer->failed = true;
            if (reply->isRunning())
                reply->abort();
        }
    };
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, fail);
    timer->start(limits_.head);
    const std::chrono::milliseconds gap = limits_.gap;
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply, [reply, timer, fail, gap, expected] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (status.toInt() != 200 || (length.isValid() && length.toLongLong() != expected))
                fail();
            else
                timer->start(gap);
        });
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [transfer, reply, timer, fail, gap, expected] {
            if (transfer->failed)
                return;
            const QByteArray piece = reply->readAll();
            transfer->count += piece.size();
            if (transfer->count > expected) {
                fail();
                return;
            }
            transfer->hash.addData(piece);
            if (transfer->file.write(piece) != piece.size() || !transfer->file.flush()) {
                fail();
                return;
            }
            timer->start(gap);
        });
    // Queued, so the wait resumes outside the reply's own signal.
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [finished] { finished.complete(true); },
        Qt::QueuedConnection);
    co_await finished.settled();

    const bool complete = !transfer->failed && reply->error() == QNetworkReply::NoError &&
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    transfers_.remove(reply);
    reply->deleteLater();
    transfer->file.close();
    const QString digest = QString::fromLatin1(transfer->hash.result().toHex());
    if (!complete || transfer->count != expected || digest != description.sourceSha256)
        throw std::runtime_error("The cloud source did not arrive whole.");
}

void CloudDownloads::dispose()
{
    if (closed_)
        return;
    closed_ = true;
    // Each transfer ends now, not at its reply's queued signal: the network client and its
    // replies may be gone before that signal would arrive.
    const QHash<QNetworkReply *, Completer<bool>> transfers = transfers_;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        it.key()->abort();
        it.value().complete(true);
    }
    for (const QString &path : std::as_const(files_))
        QFile::remove(path);
    files_.clear();
}

} // namespace app
