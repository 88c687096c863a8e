#include "platform/server/reader_page_handler.h"

#include "core/json_values.h"
#include "percent_decoding.h"
#include "platform/host/page_uploads.h"
#include "platform/server/byte_range.h"
#include "platform/server/http_request_parser.h"
#include "platform/server/reader_mime_types.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <stdexcept>

namespace app {

namespace {

constexpr qint64 kSpeechChunk = 256 * 1024;
// Sizes beyond this cannot be told apart from their neighbours as JSON numbers.
constexpr double kLargestExactSize = 9007199254740992.0;

QString decodeUtf8(const QByteArray &bytes, const char *failure)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw std::runtime_error(failure);
    return text;
}

// The decoded path segments: "/" has none, "/a/" has "a" and "".
std::optional<QStringList> pathSegments(const QByteArray &path)
{
    QStringList segments;
    const QByteArray rest = path.mid(1);
    if (rest.isEmpty())
        return segments;
    for (const QByteArray &raw : rest.split('/')) {
        const auto bytes = channels::percentDecode(raw);
        if (!bytes)
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        segments.append(decoder(*bytes));
        if (decoder.hasError())
            return std::nullopt;
    }
    return segments;
}

// The file a native-file address names whose path is no UTF-8 (a linked book named on a system
// that wrote another encoding), as the file URL that carries each byte as its escape; none for
// any other address.
std::optional<QString> nonUtf8NativeFile(const QByteArray &path, const QString &token)
{
    const QList<QByteArray> raw = path.mid(1).split('/');
    if (raw.size() < 3 || raw[0] != "native-file" ||
        channels::percentDecode(raw[1]) != token.toUtf8())
        return std::nullopt;
    QByteArray bytes;
    for (const QByteArray &segment : raw.mid(2)) {
        const auto decoded = channels::percentDecode(segment);
        if (!decoded)
            return std::nullopt;
        bytes += '/' + *decoded;
    }
    if (QByteArrayView(bytes).isValidUtf8())
        return std::nullopt;
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

QString queryParameter(const QByteArray &query, const QByteArray &name)
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const auto decodedKey = channels::percentDecode(key);
        if (!decodedKey || *decodedKey != name)
            continue;
        const auto decodedValue = channels::percentDecode(value);
        if (!decodedValue)
            throw std::runtime_error("Malformed query parameter");
        return decodeUtf8(*decodedValue, "Malformed query parameter");
    }
    return QString();
}

bool hasUnsafeSegment(const QStringList &segments)
{
    for (const QString &segment : segments) {
        if (segment == QLatin1String("..") || segment.contains(QLatin1Char('/')) ||
            segment.contains(QLatin1Char('\\')))
            return true;
    }
    return false;
}

void answerEmpty(PageResponse &response, int status)
{
    response.setStatus(status);
    response.setHeader("Content-Length", "0");
    response.end();
}

// Applies the request's "Range" header to `size` bytes. Gives nothing after answering 416.
std::optional<ByteRange> requestedRange(const HttpRequest &request, qint64 size,
                                        PageResponse &response)
{
    const auto header = request.header("range");
    if (!header)
        return ByteRange{0, size - 1};
    const auto range = parseByteRange(QString::fromLatin1(*header), size);
    if (!range) {
        answerEmpty(response, 416);
        return std::nullopt;
    }
    response.setStatus(206);
    response.setHeader("Content-Range", range->contentRange(size));
    return range;
}

qint64 replySize(const QJsonObject &reply)
{
    const QJsonValue size = reply.value(QStringLiteral("size"));
    if (!size.isDouble())
        throw std::runtime_error("The native file size is missing");
    const double truncated = std::trunc(size.toDouble());
    if (!std::isfinite(truncated) || truncated < 0 || truncated > kLargestExactSize)
        throw std::runtime_error("The native file size is out of range");
    return static_cast<qint64>(truncated);
}

// The folder under which the page loads its modules: "cached/" and a digest of the reader's
// assets, which the build writes into the page.
QString moduleFolderOf(const channels::AssetBundle &assets)
{
    static const QRegularExpression entry(
        QStringLiteral("<script type=\"module\" src=\"(cached/[0-9a-f]{16})/src/main\\.js\">"));
    const auto page = assets.load(QStringLiteral("assets/reader/reader.html"));
    if (!page)
        return QString();
    return entry.match(QString::fromUtf8(*page)).captured(1);
}

} // namespace

ReaderPageHandler::ReaderPageHandler(ReaderPageSetup setup)
    : setup_(std::move(setup))
    , files_(setup_.messenger, setup_.accountNamespace)
    , moduleFolder_(moduleFolderOf(setup_.assets))
{}

PageResponse::Headers ReaderPageHandler::responseHeaders(const QByteArray &path)
{
    PageResponse::Headers headers;
    if (path == "/reader.html")
        headers.emplaceBack("Cross-Origin-Opener-Policy", "same-origin");
    headers.emplaceBack("Cross-Origin-Embedder-Policy", "require-corp");
    headers.emplaceBack("Cross-Origin-Resource-Policy", "same-origin");
    return headers;
}

QString ReaderPageHandler::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(setup_.port);
}

QCoro::Task<> ReaderPageHandler::handle(std::shared_ptr<const ReaderPageHandler> self,
                                        HttpRequest request, std::shared_ptr<PageResponse> response)
{
    bool failed = false;
    try {
        response->setHeaders(responseHeaders(request.path()));
        auto routed = self->route(request, response);
        co_await routed;
    } catch (...) {
        failed = true;
    }
    if (!failed)
        co_return;
    if (response->headersSent()) {
        response->abort();
        co_return;
    }
    response->setHeaders(responseHeaders(request.path()));
    answerEmpty(*response, 500);
}

bool ReaderPageHandler::isFromReaderView(const HttpRequest &request) const
{
    const QByteArray expectedHost = "127.0.0.1:" + QByteArray::number(setup_.port);
    if (request.header("host") != expectedHost)
        return false;
    const auto secret = request.header(QByteArray(kPageSecretHeader).toLower());
    if (!secret || setup_.secret.isEmpty())
        return false;
    // Compared as digests so that the time taken says nothing about the secret.
    const auto digest = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    };
    return digest(*secret) == digest(setup_.secret);
}

qsizetype ReaderPageHandler::bodyLimit(const HttpRequest &head) const
{
    const bool upload =
        head.method == "PUT" && head.path().startsWith(uploadPrefix()) && isFromReaderView(head);
    return upload ? PageUploads::kMaxBytes : HttpRequestParser::kMaxBodyBytes;
}

QByteArray ReaderPageHandler::uploadPrefix() const
{
    return "/native-upload/" + setup_.fileToken.toUtf8() + '/';
}

void ReaderPageHandler::receiveUpload(const HttpRequest &request, const QString &name,
                                      PageResponse &response) const
{
    if (request.method != "PUT") {
        answerEmpty(response, 405);
        return;
    }
    if (!PageUploads::isName(name) || request.body.isEmpty()) {
        answerEmpty(response, 400);
        return;
    }
    try {
        PageUploads::keep(name, request.body);
    } catch (const std::runtime_error &) {
        answerEmpty(response, 409);
        return;
    }
    answerEmpty(response, 204);
}

QCoro::Task<> ReaderPageHandler::route(const HttpRequest &request,
                                       std::shared_ptr<PageResponse> response) const
{
    if (!isFromReaderView(request)) {
        answerEmpty(*response, 403);
        co_return;
    }
    const auto segments = pathSegments(request.path());
    if (!segments) {
        if (const auto source = nonUtf8NativeFile(request.path(), setup_.fileToken)) {
            auto served = serveFile(request, *source, false, response);
            co_await served;
            co_return;
        }
        answerEmpty(*response, 400);
        co_return;
    }
    if (!segments->isEmpty() && segments->first() == QLatin1String("desktop-speech")) {
        auto served = serveDesktopSpeech(request, *segments, response);
        co_await served;
        co_return;
    }
    if (segments->size() == 3 && segments->at(0) == QLatin1String("native-upload") &&
        segments->at(1) == setup_.fileToken) {
        receiveUpload(request, segments->at(2), *response);
        co_return;
    }
    if (segments->size() >= 3 && segments->at(0) == QLatin1String("native-file") &&
        segments->at(1) == setup_.fileToken) {
        const bool linked = segments->size() == 3 && segments->at(2) == QLatin1String("linked-pdf");
        const QString path = linked ? queryParameter(request.query(), "uri")
                                    : QLatin1Char('/') + segments->mid(2).join(QLatin1Char('/'));
        auto served = serveFile(request, path, linked, response);
        co_await served;
        co_return;
    }
    if (request.method == "GET" && !hasUnsafeSegment(*segments)) {
        serveAsset(request, *segments, *response);
        co_return;
    }
    answerEmpty(*response, 400);
}

void ReaderPageHandler::serveAsset(const HttpRequest &request, const QStringList &segments,
                                   PageResponse &response) const
{
    // An asset served under the modules' folder is the same for as long as its digest names
    // it: the engine keeps it and reads it back without asking at every start. The page, which
    // carries this start's bootstrap, is never served there.
    const bool lasting = !moduleFolder_.isEmpty() && segments.size() > 2 &&
                         segments.first(2).join(QLatin1Char('/')) == moduleFolder_;
    const QString key =
        QStringLiteral("assets/reader/") + segments.mid(lasting ? 2 : 0).join(QLatin1Char('/'));
    const bool page = key == QLatin1String("assets/reader/reader.html");
    if (!setup_.readerAssets.contains(key) || (lasting && page)) {
        answerEmpty(response, 404);
        return;
    }
    auto bytes = setup_.assets.load(key);
    if (!bytes)
        throw std::runtime_error("The reader asset could not be loaded");
    if (page)
        bytes = bootstrapPage(*bytes);
    response.setHeader("Content-Type", readerContentType(key));
    response.setHeader("Accept-Ranges", "bytes");
    if (lasting)
        response.setHeader("Cache-Control", "max-age=31536000, immutable");
    const auto range = requestedRange(request, bytes->size(), response);
    if (!range)
        return;
    response.setHeader("Content-Length", QByteArray::number(range->length()));
    if (range->length() > 0)
        response.write(bytes->mid(range->start, range->length()));
    response.end();
}

QByteArray ReaderPageHandler::bootstrapPage(const QByteArray &page) const
{
    static constexpr char failure[] = "Native storage bootstrap could not be installed";
    QString text = decodeUtf8(page, failure);
    const qsizetype head = text.indexOf(QLatin1String("<head>"));
    if (head < 0)
        throw std::runtime_error(failure);
    const QString speechBase = origin() + QStringLiteral("/desktop-speech/");
    const QString fileBase = origin() + QStringLiteral("/native-file/") + setup_.fileToken;
    const QString uploadBase = origin() + QStringLiteral("/native-upload/") + setup_.fileToken;
    const QString bootstrap =
        QStringLiteral("<head><script>") + setup_.storageBootstrap +
        QStringLiteral("</script><script>") + setup_.aiBootstrap +
        QStringLiteral("</script><script>window.tessikReaderDesktopSpeechBase=") +
        compactJson(speechBase) + QStringLiteral(";window.tessikReaderNativePlatform=") +
        compactJson(QStringLiteral("macos")) +
        QStringLiteral(";window.tessikReaderNativeFileBase=") + compactJson(fileBase) +
        QStringLiteral(";window.tessikReaderNativeUploadBase=") + compactJson(uploadBase) +
        QLatin1Char(';') + setup_.androidBootstrap + QStringLiteral("</script>");
    text.replace(head, 6, bootstrap);
    if (!setup_.cloudStorage.isEmpty())
        allowStorageConnections(text);
    return text.toUtf8();
}

// The page's policy lets it connect to its own origin only; an account workspace's page also
// sends book files to the storage origin, and to nothing else. Only the exact directive is
// widened: a page whose policy reads otherwise keeps it as it is, and its uploads stay blocked.
void ReaderPageHandler::allowStorageConnections(QString &page) const
{
    static const QRegularExpression kOrigin(QStringLiteral("^https?://[a-z0-9.-]+(:[0-9]{1,5})?$"));
    static const QString kConnect = QStringLiteral("connect-src 'self' blob: data:;");
    const QString origin = setup_.cloudStorage.toString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                        QUrl::RemoveQuery | QUrl::RemoveFragment);
    const qsizetype at = page.indexOf(kConnect);
    if (!kOrigin.match(origin).hasMatch() || at < 0 || page.indexOf(kConnect, at + 1) >= 0)
        return;
    page.replace(at, kConnect.size(),
                 QStringLiteral("connect-src 'self' blob: data: ") + origin + QLatin1Char(';'));
}

QCoro::Task<> ReaderPageHandler::serveDesktopSpeech(const HttpRequest &request,
                                                    QStringList segments,
                                                    std::shared_ptr<PageResponse> response) const
{
    const bool badSegment = std::any_of(segments.begin(), segments.end(), [](const QString &s) {
        return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") ||
               s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\'));
    });
    if (request.method != "GET" || segments.size() < 2 || badSegment) {
        answerEmpty(*response, 400);
        co_return;
    }
    const QString path = setup_.speechFolder + QLatin1Char('/') + segments.mid(1).join('/');
    if (!QFileInfo(path).isFile()) {
        answerEmpty(*response, 404);
        co_return;
    }
    const QString folder = QFileInfo(setup_.speechFolder).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || !resolved.startsWith(folder + QLatin1Char('/'))) {
        answerEmpty(*response, 403);
        co_return;
    }
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    response->setHeader("Content-Type", desktopSpeechContentType(path));
    response->setHeader("Content-Length", QByteArray::number(file.size()));
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kSpeechChunk);
        if (piece.isEmpty())
            throw std::runtime_error(file.errorString().toStdString());
        response->write(piece);
        auto flushed = response->flush();
        co_await flushed;
    }
    response->end();
}

QCoro::Task<> ReaderPageHandler::serveFile(const HttpRequest &request, QString path, bool linked,
                                           std::shared_ptr<PageResponse> response) const
{
    // A stored file is the book's, not ours: the browser must not guess it is something else,
    // and one opened on its own runs without script, forms or the page's origin.
    response->setHeader("X-Content-Type-Options", "nosniff");
    if (request.method != "GET") {
        answerEmpty(*response, 405);
        co_return;
    }
    const QString infoMethod =
        linked ? QStringLiteral("serveLinkedInfo") : QStringLiteral("serveInfo");
    const QString readMethod =
        linked ? QStringLiteral("serveLinkedRead") : QStringLiteral("serveRead");
    QJsonObject infoOptions;
    infoOptions.insert(QStringLiteral("path"), path);
    auto asked = files_.request(infoMethod, infoOptions);
    const QJsonObject info = co_await asked;
    const qint64 size = replySize(info);
    const auto range = requestedRange(request, size, *response);
    if (!range)
        co_return;
    const QByteArray type = linked ? QByteArray("application/pdf") : readerContentType(path);
    response->setHeader("Content-Type", type);
    if (rendersAsDocument(type))
        response->setHeader("Content-Security-Policy", "sandbox");
    response->setHeader("Accept-Ranges", "bytes");
    response->setHeader("Content-Length", QByteArray::number(range->length()));
    for (qint64 offset = range->start; offset <= range->end; offset += kNativeReadChunk) {
        const qint64 length = std::min(range->end - offset + 1, kNativeReadChunk);
        QJsonObject readOptions;
        readOptions.insert(QStringLiteral("path"), path);
        readOptions.insert(QStringLiteral("offset"), offset);
        readOptions.insert(QStringLiteral("length"), length);
        auto read = files_.readBytes(readMethod, readOptions);
        const QByteArray piece = co_await read;
        // A short or long piece would break the declared length: the file changed meanwhile.
        if (piece.size() != length)
            throw std::runtime_error("The native file changed while it was read");
        response->write(piece);
        auto flushed = response->flush();
        co_await flushed;
    }
    response->end();
}

} // namespace app
