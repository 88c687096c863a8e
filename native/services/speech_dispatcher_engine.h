#pragma once

#include "serial_thread.h"
#include "speech_engine.h"

#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Speaks through the desktop's speech daemon (speech-dispatcher, its default voice). Every call
// to the daemon is made on a thread of its own, in order, so a daemon that stops answering never
// holds the caller: one that leaves a call unanswered beyond the bound is given up. Words are
// followed through index marks; the daemon's notifications arrive on the client library's own
// thread and are moved to the caller's, where only those of the current message count.
// The daemon reports a message's beginning, and its first mark, before any sound is played, and
// nothing more when it cannot open its audio output: speech counts as started once it moves past
// its first mark (or ends), and that first mark is held back until then.
class SpeechDispatcherEngine : public SpeechEngine
{
    Q_OBJECT

public:
    enum class Failure {
        // No connection could be made, or the one made broke.
        Unreachable,
        // A call was left unanswered beyond the bound.
        NotAnswering,
    };
    Q_ENUM(Failure)
    // What the daemon's thread and the client library's share with an engine.
    struct Link;

    static constexpr std::chrono::milliseconds kAnswerBound{5000};
    // The connection's opening may start the session's daemon, which takes longer on a loaded
    // machine: it has this many times the bound of a call, still short of the narration's own
    // bound, so that espeak-ng can take over a daemon that never answers.
    static constexpr int kOpeningBounds = 2;

    // Starts connecting at once, to the daemon that SPEECHD_ADDRESS names, else to the session's
    // own, which the client library starts when it is not running.
    explicit SpeechDispatcherEngine(std::chrono::milliseconds answerBound = kAnswerBound,
                                    QObject *parent = nullptr);
    // Waits for the daemon at most the bound.
    ~SpeechDispatcherEngine() override;

    // Nothing once the daemon has been given up.
    std::optional<Utterance> speak(const QString &text, double rate) override;
    void stop() override;
    // The cancel and the close are still sent, but nothing waits for them: a daemon that cannot
    // play sound stops answering after its second cancel (one an earlier run may have sent).
    void abandon() override;

signals:
    // The daemon took the utterance's text: it is heard in a moment, unless the daemon cannot
    // play sound.
    void taken(SpeechEngine::Utterance utterance);
    // The daemon is given up: nothing more is asked of it, and the text being spoken, if any, is
    // not heard. Sent once.
    void unavailable(SpeechDispatcherEngine::Failure failure);

private:
    enum class Notice { Begin, End, Cancel, Mark };
    struct Notification
    {
        size_t message;
        Notice notice;
        std::optional<int> offset;
    };

    // What a call answers, run on this engine's thread.
    using Then = std::function<void(SpeechDispatcherEngine &)>;

    static void post(size_t message, size_t client, Notice notice, std::optional<int> offset);
    void open();
    // Runs `task` on the daemon's thread, then what it answers here; the daemon is given up
    // when it leaves the task unanswered for `bound` once the calls before it are answered.
    void call(std::chrono::milliseconds bound,
              std::function<Then(const std::shared_ptr<Link> &)> task);
    void answered();
    void said(Utterance utterance, std::optional<size_t> message);
    void notified(const Notification &notification);
    // Speech is heard: started, then the marks held back.
    void heard();
    void forget();
    void giveUp(Failure failure);
    void letGo(std::chrono::milliseconds bound);

    std::shared_ptr<Link> link_;
    SerialThread daemon_;
    std::chrono::milliseconds answerBound_;
    QTimer unanswered_;                                      // runs while a call is unanswered
    std::deque<std::chrono::milliseconds> unansweredBounds_; // of each call, in order
    bool givenUp_ = false;
    // The text being said, until the daemon names its message.
    std::optional<Utterance> saying_;
    std::vector<Notification> early_; // meanwhile
    std::optional<size_t> message_;
    Utterance utterance_ = 0;
    bool heard_ = false;
    std::vector<int> heldMarks_;
    // A voice that reports no marks at all is heard from its beginning, once this has passed
    // without a mark.
    QTimer marklessVoice_;
};
