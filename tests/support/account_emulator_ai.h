#pragma once

#include "account_emulator.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace testsupport {

// The AI interface of the account service and the storage host of generated packs, on a
// loopback port of their own, with canned answers (no model). Identity tokens are checked
// against the account emulator's. Text answers are streamed chunked, cut where the test says,
// with gaps or holds between the pieces; a cancel ends its request's stream.
class AccountEmulatorAi : public QObject
{
    Q_OBJECT

public:
    // The three-event answer "Hello" with a done event of code "completed".
    static const QByteArray kHello;

    struct TextAnswer
    {
        int status = 200;
        QByteArray contentType = "text/event-stream";
        // Sent as one chunk each; an answer of another status is sent whole.
        QList<QByteArray> pieces;
        std::chrono::milliseconds gap{0};
        // Stops after this many pieces until resume(); never resumed, the stream stalls. An
        // answer of another status stops after the head and this many pieces.
        std::optional<int> holdAfter;
    };

    struct SpeechAnswer
    {
        int status = 200;
        QByteArray contentType = "audio/wav";
        // The whole body, a WAV header included.
        qsizetype bytes = 1'024;
        // Stops after the head and this many bytes of the body until resume(); at -1 the
        // head waits too.
        std::optional<qsizetype> holdAt;
    };

    struct StoredFile
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Stops after the head and this many bytes of the body until resume(); at -1 the
        // head waits too.
        std::optional<qsizetype> holdAt;
    };

    explicit AccountEmulatorAi(const AccountEmulator &account, QObject *parent = nullptr);
    ~AccountEmulatorAi() override;

    void start();
    QString origin() const;

    // `stream` in pieces cut at the given offsets.
    static QList<QByteArray> cut(const QByteArray &stream, const QList<qsizetype> &offsets);
    // A WAV file of exactly `bytes` bytes (at least its 44-byte header).
    static QByteArray wav(qsizetype bytes);

    // Answers of the next requests, in order; without one, "Hello" and a 1 KiB WAV.
    void answerText(TextAnswer answer) { texts_.append(std::move(answer)); }
    void answerSpeech(SpeechAnswer answer) { speeches_.append(std::move(answer)); }
    // Sends the held rest of the answer to `key`: the request's requestId, or a stored file's
    // path.
    void resume(const QString &key);
    // The storage host's part: a GET of `path`.
    void store(const QByteArray &path, StoredFile file) { files_.insert(path, std::move(file)); }

    const QList<AccountEmulator::Request> &log() const { return log_; }
    QList<AccountEmulator::Request> requestsTo(const QByteArray &path) const;

signals:
    // The part of an answer before its hold was written.
    void streamHeld(const QString &key);
    void requestLogged(const QByteArray &path);

private:
    struct Stream
    {
        QPointer<QTcpSocket> socket;
        TextAnswer answer;
        int sent = 0;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const AccountEmulator::Request &request);
    void startStream(QTcpSocket *socket, const QString &requestId, TextAnswer answer);
    void sendPieces(const QString &requestId);
    void endStream(const QString &requestId);
    struct Whole
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        std::optional<qsizetype> holdAt;
    };
    void answerWhole(QTcpSocket *socket, const Whole &answer, const QString &key = {});

    const AccountEmulator &account_;
    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<TextAnswer> texts_;
    QList<SpeechAnswer> speeches_;
    QHash<QString, Stream> streams_;
    // The unsent rest of answers on hold.
    QHash<QString, QPair<QPointer<QTcpSocket>, QByteArray>> held_;
    QHash<QByteArray, StoredFile> files_;
    QList<AccountEmulator::Request> log_;
};

} // namespace testsupport
