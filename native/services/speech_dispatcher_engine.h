#pragma once

#include "speech_engine.h"

#include <QTimer>

#include <memory>
#include <vector>

// Speaks through the desktop's speech daemon (speech-dispatcher, its default voice). Words are
// followed through index marks; the daemon's notifications arrive on the client library's own
// thread and are moved to the main thread, where only those of the current message count.
// The daemon reports a message's beginning, and its first mark, before any sound is played, and
// nothing more when it cannot open its audio output: speech counts as started once it moves past
// its first mark (or ends), and that first mark is held back until then.
class SpeechDispatcherEngine : public SpeechEngine
{
    Q_OBJECT

public:
    // A connection to the daemon that SPEECHD_ADDRESS names, else to the session's own, which
    // the client library starts when it is not running. Nothing when none can be reached.
    static std::unique_ptr<SpeechDispatcherEngine> connect();
    ~SpeechDispatcherEngine() override;

    std::optional<Utterance> speak(const QString &text, double rate) override;
    void stop() override;
    // The cancel and the close go to a thread of their own: a daemon that cannot play sound stops
    // answering after its second cancel (one an earlier run may have sent), and a request to it
    // would then wait for ever.
    void abandon() override;

private:
    enum class Notice { Begin, End, Cancel, Mark };
    struct Connection; // the client library's, whose type has no name to declare

    SpeechDispatcherEngine(std::unique_ptr<Connection> connection, size_t client);

    static void onEvent(size_t message, size_t client, int type);
    static void onMark(size_t message, size_t client, int type, char *mark);
    static void post(size_t message, size_t client, Notice notice, std::optional<int> offset);
    void notified(size_t message, Notice notice, std::optional<int> offset);
    // Speech is heard: started, then the marks held back.
    void heard();
    void forget();

    std::unique_ptr<Connection> connection_; // none once abandoned
    size_t client_;
    std::optional<size_t> message_;
    Utterance utterance_ = 0;
    bool heard_ = false;
    std::vector<int> heldMarks_;
    // A voice that reports no marks at all is heard from its beginning, once this has passed
    // without a mark.
    QTimer marklessVoice_;
};
