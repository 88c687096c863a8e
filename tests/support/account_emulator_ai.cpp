/*
 * Answers HTTP requests on a loopback port with canned text streams, WAV bodies and stored files.
 * Bytes of a connection gather in its buffer until a request parses; it is then logged and matched
 * to a stored file, a speech, text or cancel route, or an error. Answers leave in one of two ways:
 * whole with a declared length, or as a chunked stream that a timer moves on piece by piece.
 * Either can stop at a hold, and its state then waits under a key (request id or file path) until
 * it is resumed, dropped or, for a stream, cancelled. start() must come before anything that uses
 * origin().
 */
#include "account_emulator_ai.h"

#include "platform/server/http_request_parser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace testsupport {

namespace {

QByteArray aiServiceError(const char *code)
{
    return QJsonDocument(QJsonObject{{"error", QJsonObject{{"code", code}}}})
        .toJson(QJsonDocument::Compact);
}

// Frames a piece for chunked transfer: its size in hex, then the bytes. The first event of kHello
// has 37 bytes, so its chunk opens with "25".
QByteArray chunk(const QByteArray &piece)
{
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

// A hold begins once what comes before it has left the socket's buffer: dropping the connection
// next must not discard it, or the client would see a connection closed before any answer and
// send its request again, instead of an answer that breaks off.
void heldSent(QTcpSocket &socket)
{
    // One wait may flush only part of the buffer, hence the loop. A wait that fails or lasts five
    // seconds ends it, so a client that stops reading cannot block the test forever.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5'000)) {
    }
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

const QByteArray AccountEmulatorAi::kHello = "data: {\"type\":\"delta\",\"text\":\"Hel\"}\n\n"
                                             "data: {\"type\":\"delta\",\"text\":\"lo\"}\n\n"
                                             "data: {\"type\":\"done\",\"code\":\"completed\"}\n\n";

AccountEmulatorAi::AccountEmulatorAi(AccountEmulator &account, QObject *parent)
    : QObject(parent)
    , account_(account)
{
    connect(&server_, &QTcpServer::newConnection, this, &AccountEmulatorAi::accept);
}

AccountEmulatorAi::~AccountEmulatorAi()
{
    for (QTcpSocket *socket : buffers_.keys()) {
        // Deleting a connected socket emits disconnected(), whose handler would change buffers_
        // and schedule a second deletion. The sockets go here because server_, their parent,
        // outlives buffers_ during member destruction.
        socket->disconnect(this);
        delete socket;
    }
}

void AccountEmulatorAi::start()
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        qFatal("The AI emulator could not listen");
}

QString AccountEmulatorAi::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

// Offsets count from the start of the stream and must ascend within its size. Cutting "abcdef" at
// 2 and 5 gives "ab", "cde" and "f"; a repeated offset, or one at the very end, gives an empty
// piece.
QList<QByteArray> AccountEmulatorAi::cut(const QByteArray &stream, const QList<qsizetype> &offsets)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (const qsizetype at : offsets) {
        pieces.append(stream.sliced(from, at - from));
        from = at;
    }
    pieces.append(stream.sliced(from));
    return pieces;
}

QByteArray AccountEmulatorAi::wav(qsizetype bytes)
{
    // The RIFF size field counts the file without its first 8 bytes: for 1024 bytes, data is 980
    // and the field 36 + 980 = 1016. Requests below 44 bytes give a bare header.
    const auto data = static_cast<quint32>(std::max<qsizetype>(bytes - 44, 0));
    QByteArray file = "RIFF" + littleEndian32(36 + data) + "WAVEfmt " + littleEndian32(16);
    // PCM, one channel, 24 kHz, 16 bits.
    file += QByteArray::fromHex("0100"
                                "0100") +
            littleEndian32(24'000) + littleEndian32(48'000) +
            QByteArray::fromHex("0200"
                                "1000");
    file += "data" + littleEndian32(data);
    file += QByteArray(data, '\0');
    return file;
}

// Uses the account emulator's one-shot fault as a successful answer: only the job's next download
// lookup gets this address, while the file stays stored for repeated GETs. The path needs its
// leading slash, being appended to the origin; respond() matches the path alone, so the signature
// is not checked.
void AccountEmulatorAi::offerPack(const QByteArray &jobId, const QByteArray &path, StoredFile file)
{
    const QJsonObject lookup{{"apiVersion", 1},
                             {"url", origin() + QString::fromLatin1(path) + "?signature=s1"}};
    account_.failNext(
        QStringLiteral("/v1/vocabulary/jobs/%1/download").arg(QString::fromLatin1(jobId)),
        {AccountEmulator::Fault::Kind::Answer,
         200,
         QJsonDocument(lookup).toJson(QJsonDocument::Compact),
         {}});
    store(path, std::move(file));
}

QList<AccountEmulator::Request> AccountEmulatorAi::requestsTo(const QByteArray &path) const
{
    QList<AccountEmulator::Request> found;
    for (const AccountEmulator::Request &request : log_) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

void AccountEmulatorAi::accept()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            // Deferred because the socket is still emitting its own signal here. Once it is
            // deleted, the QPointers in streams_ and held_ turn null.
            socket->deleteLater();
        });
    }
}

void AccountEmulatorAi::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    const auto parsed = app::HttpRequestParser::parse(buffer);
    if (parsed.status == app::HttpRequestParser::Status::Incomplete)
        return;
    if (parsed.status == app::HttpRequestParser::Status::Invalid) {
        socket->abort();
        return;
    }
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n") + 4;
    AccountEmulator::Request request{parsed.request.method, {}, parsed.request.path(),
                                     parsed.request.query(), parsed.request.headers,
                                     buffer.sliced(headEnd, parsed.consumed - headEnd)};
    // Removed before respond(), which can end up closing the connection and erasing this buffer
    // entry; the reference is not used after that. Bytes beyond this request stay for the next
    // read.
    buffer.remove(0, parsed.consumed);
    log_.append(request);
    respond(socket, request);
    emit requestLogged(request.path);
}

void AccountEmulatorAi::respond(QTcpSocket *socket, const AccountEmulator::Request &request)
{
    // Stored files come before the token check, so they are fetched without one.
    if (request.method == "GET" && files_.contains(request.path)) {
        const StoredFile file = files_.value(request.path);
        answerWhole(socket,
                    {file.status, "application/octet-stream", file.body, file.headers, file.holdAt},
                    QString::fromLatin1(request.path));
        return;
    }
    const bool text = request.path == "/v1/ai/text";
    const bool speech = request.path == "/v1/ai/speech";
    const bool cancel = request.path.startsWith("/v1/ai/") && request.path.endsWith("/cancel");
    if (request.method != "POST" || !(text || speech || cancel)) {
        answerWhole(socket, {404, "application/json", aiServiceError("NOT_FOUND"), {}, {}});
        return;
    }
    if (!account_.authorizes(request)) {
        answerWhole(socket, {401, "application/json", aiServiceError("AUTH_REQUIRED"), {}, {}});
        return;
    }
    const QString requestId =
        QJsonDocument::fromJson(request.body).object().value("requestId").toString();
    if (cancel) {
        // 7 is the length of "/v1/ai/" and 14 adds that of "/cancel": "/v1/ai/r1/cancel" has 16
        // characters, leaving 2, "r1". Decoding makes it match the id read from the JSON body. An
        // unknown id is still answered as cancelled.
        endStream(QUrl::fromPercentEncoding(request.path.sliced(7, request.path.size() - 14)));
        answerWhole(socket,
                    {200, "application/json", R"({"apiVersion":1,"cancelled":true})", {}, {}});
        return;
    }
    if (speech) {
        const SpeechAnswer answer = speeches_.isEmpty() ? SpeechAnswer() : speeches_.takeFirst();
        answerWhole(socket,
                    {answer.status, answer.contentType, wav(answer.bytes), {}, answer.holdAt},
                    requestId);
        return;
    }
    TextAnswer answer = texts_.isEmpty() ? TextAnswer{200, "text/event-stream", {kHello}, {}, {}}
                                         : texts_.takeFirst();
    if (answer.status != 200) {
        std::optional<qsizetype> holdAt;
        // Turns a count of pieces into a body offset: with pieces of 10, 12 and 5 bytes, a hold
        // after 2 is at byte 22.
        if (answer.holdAfter)
            holdAt = answer.pieces.mid(0, *answer.holdAfter).join().size();
        answerWhole(socket, {answer.status, answer.contentType, answer.pieces.join(), {}, holdAt},
                    requestId);
        return;
    }
    startStream(socket, requestId, std::move(answer));
}

void AccountEmulatorAi::startStream(QTcpSocket *socket, const QString &requestId, TextAnswer answer)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType +
                  "\r\nTransfer-Encoding: chunked\r\nCache-Control: no-store\r\n\r\n");
    streams_.insert(requestId, Stream{socket, std::move(answer), 0});
    sendPieces(requestId);
}

// Runs once per piece, from the timer or resume(), and looks the stream up each time because a
// cancel or drop may have removed it in between.
void AccountEmulatorAi::sendPieces(const QString &requestId)
{
    if (!streams_.contains(requestId))
        return;
    Stream &stream = streams_[requestId];
    if (!stream.socket) {
        streams_.remove(requestId);
        return;
    }
    const QList<QByteArray> &pieces = stream.answer.pieces;
    // Tested before the end of the stream, so a hold after the last piece keeps the closing chunk
    // back. With three pieces and a hold after 1, the first goes out, then resume() sends the
    // other two.
    if (stream.answer.holdAfter && stream.sent == *stream.answer.holdAfter) {
        // Cleared before the signal, so that a handler may call resume() directly without stopping
        // at the same hold again.
        stream.answer.holdAfter.reset();
        heldSent(*stream.socket);
        emit streamHeld(requestId);
        return;
    }
    if (stream.sent == pieces.size()) {
        stream.socket->write("0\r\n\r\n");
        streams_.remove(requestId);
        return;
    }
    // An empty piece would read as the end of the body.
    if (!pieces.at(stream.sent).isEmpty())
        stream.socket->write(chunk(pieces.at(stream.sent)));
    // Skipped empty pieces count too, keeping holdAfter in step with the list the test gave.
    ++stream.sent;
    QTimer::singleShot(stream.answer.gap, this, [this, requestId] { sendPieces(requestId); });
}

// Call it after streamHeld(): on a stream still running it would send the next piece early and
// start a second chain of timers. An unknown key does nothing.
void AccountEmulatorAi::resume(const QString &key)
{
    if (held_.contains(key)) {
        const auto [socket, rest] = held_.take(key);
        if (socket)
            socket->write(rest);
        return;
    }
    sendPieces(key);
}

// Breaks the answer off instead of finishing it: the client has what was sent before the hold,
// then loses the connection.
void AccountEmulatorAi::drop(const QString &key)
{
    if (held_.contains(key)) {
        const auto [socket, rest] = held_.take(key);
        if (socket)
            socket->abort();
        return;
    }
    endStream(key);
}

void AccountEmulatorAi::endStream(const QString &requestId)
{
    const Stream stream = streams_.take(requestId);
    if (stream.socket)
        stream.socket->abort();
}

void AccountEmulatorAi::answerWhole(QTcpSocket *socket, const Whole &answer, const QString &key)
{
    QByteArray whole = "HTTP/1.1 " + QByteArray::number(answer.status) +
                       " Status\r\nContent-Type: " + answer.contentType +
                       "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        whole += name + ": " + value + "\r\n";
    whole += "\r\n";
    const qsizetype headSize = whole.size();
    whole += answer.body;
    if (!answer.holdAt) {
        socket->write(whole);
        return;
    }
    // Offsets count from the body, so the head is added: 0 sends the head alone, -1 sends nothing
    // yet. An offset past the end sends everything and leaves an empty rest.
    const qsizetype at = *answer.holdAt < 0 ? 0 : headSize + *answer.holdAt;
    socket->write(whole.left(at));
    // Stored before the signal so that its handler can resume or drop at once. A second hold under
    // the same key replaces the first.
    held_.insert(key, {socket, whole.mid(at)});
    heldSent(*socket);
    emit streamHeld(key);
}

} // namespace testsupport
