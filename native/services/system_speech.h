#pragma once

#include "speech_dispatcher_engine.h"
#include "speech_engine.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// On this platform: the desktop's speech daemon, else espeak-ng inside the process.
// The system voice. The first text opens the speech daemon's connection, apart from the caller's
// thread like every call to the daemon; where no daemon can be reached, or one whose connection
// broke cannot be reached again, espeak-ng speaks in-process for the rest of the session. A
// daemon that takes a text but is not heard within a bound (it cannot open its audio output), or
// leaves a call unanswered beyond its bound, is silenced once where it still answers (a cancel an
// earlier run sent may already have made it stop answering), and then left alone for the
// session, since such a daemon stops answering after a further cancel: espeak-ng takes over where
// it can play sound; where it cannot, every text fails at once. The text that was not heard is
// spoken again by whichever voice takes over, under the utterance given out for it.
class SystemSpeech : public SpeechEngine
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDaemonStartBound{5000};

    explicit SystemSpeech(
        std::chrono::milliseconds daemonStartBound = kDaemonStartBound,
        std::chrono::milliseconds daemonAnswerBound = SpeechDispatcherEngine::kAnswerBound,
        QObject *parent = nullptr);
    ~SystemSpeech() override;

    std::optional<Utterance> speak(const QString &text, double rate) override;
    void stop() override;

private:
    struct Waiting
    {
        Utterance utterance;
        QString text;
        double rate;
    };

    std::optional<Utterance> speakNow(const QString &text, double rate);
    void use(std::unique_ptr<SpeechEngine> engine);
    void openDaemon();
    void daemonNotHeard();
    void daemonUnavailable(SpeechDispatcherEngine::Failure failure);
    // Gives the daemon up for the session and lets espeak-ng speak where it can play sound.
    void leaveDaemon();
    void speakAgain(const Waiting &waiting);
    Utterance given(Utterance utterance) const;

    std::chrono::milliseconds daemonAnswerBound_;
    std::unique_ptr<SpeechEngine> engine_;
    bool daemon_ = false;
    // Whether the daemon's connection has spoken: one that breaks then is reached anew once.
    bool daemonHeard_ = false;
    // A daemon that was not heard: kept, never asked anything again.
    std::unique_ptr<SpeechEngine> silentDaemon_;
    // The daemon's text not heard yet, and the bound it has.
    std::optional<Waiting> waiting_;
    QTimer daemonStart_;
    // The utterance that speaks again, in espeak-ng, the text of the one given out.
    std::optional<std::pair<Utterance, Utterance>> standIn_;
};
