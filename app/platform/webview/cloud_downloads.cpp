#include "platform/webview/cloud_downloads.h"

#include "account/account_config.h"
#include "account/account_failure.h"
#include "core/completer.h"
#include "platform/host/reader_folders.h"
#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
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

// What one transfer has seen so far; shared with the socket's handlers, which may outlive the
// coroutine's frame by a turn of the event loop.
struct Transfer
{
    QFile file;
    Sha256 hash;
    qint64 count = 0;
    // The answer's head while it arrives, and whether it was read and accepted.
    QByteArray head;
    bool headRead = false;
    bool lengthDeclared = false;
    bool ended = false;
    bool failed = false;
};

constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// The answer must be a 200 whose declared length, when there is one, is the announced size. A
// coded transfer (chunks, compression) is refused: the size and digest are of the stored bytes.
bool acceptHead(QByteArrayView head, qint64 expected, bool &lengthDeclared)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    static const QRegularExpression status(QStringLiteral("^HTTP/1\\.[01] 200( .*)?$"));
    if (lines.isEmpty() || !status.match(QString::fromLatin1(lines.first().trimmed())).hasMatch())
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name == "transfer-encoding" ||
            (name == "content-encoding" && value.toLower() != "identity"))
            return false;
        if (name != "content-length")
            continue;
        bool number = false;
        const qint64 length = value.toLongLong(&number);
        if (!number || length != expected)
            return false;
        lengthDeclared = true;
    }
    return true;
}

QByteArray requestFor(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    // No cookies, no credentials, no compression, one answer per connection.
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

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
{
    if (!account::isStorageOrigin(storage_))
        throw std::invalid_argument("The cloud storage host is not a safe origin.");
    sweepAbandonedRuns();
}

CloudDownloads::~CloudDownloads()
{
    dispose();
}

void CloudDownloads::sweepAbandonedRuns()
{
    // A run that ended before releasing its files leaves them here; nobody else will. While
    // another instance runs, its files are in use and cannot be told apart: the sweep waits for
    // a start with no other run alive. A lock whose owner has gone is stale and taken over.
    const QFileInfo folder(directory_);
    if (!folder.isDir() || folder.isSymLink())
        return;
    lockRun();
    const QDir dir(directory_);
    const QString own = QFileInfo(runLock_->fileName()).fileName();
    for (const QString &name : dir.entryList({QStringLiteral("run-*.lock")}, QDir::Files)) {
        if (name == own)
            continue;
        QLockFile other(dir.filePath(name));
        other.setStaleLockTime(0);
        if (!other.tryLock(0))
            return;
        other.unlock();
    }
    for (const QFileInfo &file :
         dir.entryInfoList({QStringLiteral("*.source")}, QDir::Files | QDir::System))
        QFile::remove(file.filePath());
}

void CloudDownloads::lockRun()
{
    if (runLock_)
        return;
    auto lock = std::make_unique<QLockFile>(directory_ + QStringLiteral("/run-") + drawToken() +
                                            QStringLiteral(".lock"));
    // Never stale by age: only an owner that is no longer running gives its lock up.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        throw std::runtime_error("The download folder could not be locked.");
    runLock_ = std::move(lock);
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

void CloudDownloads::prepareFolder()
{
    const QString parent = QFileInfo(directory_).path();
    if (QFileInfo(directory_).isSymLink() || QFileInfo(parent).isSymLink())
        throw std::runtime_error("Download storage cannot use links.");
    ReaderFolders::ensurePrivateFolder(directory_);
    // Before the first file, so that no other instance's sweep takes this run's files.
    lockRun();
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

// A socket of its own rather than Qt's web client: that client hands a body from its network
// thread to this one in pieces of a few kilobytes, one event each, which held a large source to
// a fraction of what the connection carries. The socket takes the application's proxy and
// checks the server's certificate as the web client would; no error is ever ignored.
QCoro::Task<> CloudDownloads::fetch(Description description, QString path)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->file.setFileName(path);
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("The download file could not be written.");

    auto *socket = new QSslSocket;
    Completer<bool> finished;
    transfers_.insert(socket, finished);
    const qint64 expected = description.bytes;
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Ends the transfer once; the wait resumes outside the socket's own signal.
    auto end = [transfer, socket, finished](bool failed) {
        if (transfer->ended)
            return;
        transfer->ended = true;
        transfer->failed = failed;
        socket->abort();
        QMetaObject::invokeMethod(
            socket, [finished] { finished.complete(true); }, Qt::QueuedConnection);
    };
    const std::chrono::milliseconds gap = limits_.gap;
    auto take = [transfer, socket, timer, end, gap, expected] {
        if (transfer->ended)
            return;
        QByteArray piece = socket->readAll();
        if (!transfer->headRead) {
            transfer->head += piece;
            const qsizetype headEnd = transfer->head.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (transfer->head.size() > kMaxHeadBytes)
                    end(true);
                return;
            }
            piece = transfer->head.sliced(headEnd + 4);
            if (!acceptHead(QByteArrayView(transfer->head).first(headEnd), expected,
                            transfer->lengthDeclared)) {
                end(true);
                return;
            }
            transfer->headRead = true;
            transfer->head.clear();
        }
        timer->start(gap);
        if (piece.isEmpty())
            return;
        transfer->count += piece.size();
        if (transfer->count > expected) {
            end(true);
            return;
        }
        transfer->hash.update(piece.constData(), std::size_t(piece.size()));
        if (transfer->file.write(piece) != piece.size() || !transfer->file.flush()) {
            end(true);
            return;
        }
        if (transfer->lengthDeclared && transfer->count == expected)
            end(false);
    };
    QObject::connect(timer, &QTimer::timeout, socket, [end] { end(true); });
    QObject::connect(socket, &QSslSocket::readyRead, socket, take);
    // Without a declared length the body ends with the connection; the count and digest say
    // whether it was whole.
    QObject::connect(socket, &QSslSocket::disconnected, socket, [transfer, take, end] {
        take();
        end(!transfer->headRead);
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                     [end](QAbstractSocket::SocketError error) {
                         if (error != QAbstractSocket::RemoteHostClosedError)
                             end(true);
                     });
    timer->start(limits_.head);
    const QUrl &url = description.url;
    if (url.scheme() == QLatin1String("https"))
        socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        socket->connectToHost(url.host(), quint16(url.port(80)));
    socket->write(requestFor(url));
    co_await finished.settled();

    transfers_.remove(socket);
    socket->deleteLater();
    transfer->file.close();
    const QString digest = QString::fromStdString(transfer->hash.hexDigest());
    if (transfer->failed || !transfer->headRead || transfer->count != expected ||
        digest != description.sourceSha256)
        throw std::runtime_error("The cloud source did not arrive whole.");
}

void CloudDownloads::dispose()
{
    if (closed_)
        return;
    closed_ = true;
    // Each transfer ends now, not at its socket's queued signal: the socket may be gone before
    // that signal would arrive.
    const QHash<QSslSocket *, Completer<bool>> transfers = transfers_;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        it.key()->abort();
        it.value().complete(true);
    }
    for (const QString &path : std::as_const(files_))
        QFile::remove(path);
    files_.clear();
}

} // namespace app
