#pragma once

#include "reader_call.h"
#include "reader_service.h"
#include "speech_engine.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// On this platform: the system voice of `SystemSpeech` (the speech daemon, else espeak-ng).
// Reads one short text aloud for the reader runtime and reports, as "speech" events, each word
// about to be heard and the end. A speak is answered once its speech has really started; a new
// speak always replaces the one before. Everything runs on the main thread.
class SystemNarrationService : public ReaderService
{
    Q_OBJECT

public:
    static constexpr int kMaxTextUnits = 400;
    static constexpr std::chrono::milliseconds kStartTimeout{15000};

    // Without an engine, the system voice is used.
    explicit SystemNarrationService(std::unique_ptr<SpeechEngine> engine = {},
                                    std::chrono::milliseconds startTimeout = kStartTimeout);
    ~SystemNarrationService() override;

    void speak(const ReaderCall &call);
    void stop(const ReaderCall &call);

private:
    void stopCurrent();
    void finish(SpeechEngine::Utterance utterance, const QString &status);
    bool isCurrent(SpeechEngine::Utterance utterance) const;

    std::unique_ptr<SpeechEngine> engine_;
    std::optional<ReaderCall> pending_;
    std::optional<QString> current_;
    std::optional<SpeechEngine::Utterance> utterance_;
    QTimer timeout_;
};
