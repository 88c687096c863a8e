#pragma once

#include "speech_engine.h"

#include <memory>

// On this platform: the desktop's speech daemon, else espeak-ng inside the process.
// The system voice. The first text opens the speech daemon's connection; where no daemon can be
// reached, or one stops answering and cannot be reached again, espeak-ng speaks in-process for
// the rest of the session.
class SystemSpeech : public SpeechEngine
{
    Q_OBJECT

public:
    using SpeechEngine::SpeechEngine;
    ~SystemSpeech() override;

    std::optional<Utterance> speak(const QString &text, double rate) override;
    void stop() override;

private:
    void use(std::unique_ptr<SpeechEngine> engine);
    bool openDaemon();

    std::unique_ptr<SpeechEngine> engine_;
    bool daemon_ = false;
};
