#include "system_speech.h"

#include "espeak_engine.h"
#include "speech_dispatcher_engine.h"

SystemSpeech::~SystemSpeech() = default;

std::optional<SpeechEngine::Utterance> SystemSpeech::speak(const QString &text, double rate)
{
    if (!engine_ && !openDaemon())
        use(EspeakEngine::create());
    if (!engine_)
        return std::nullopt;
    if (const std::optional<Utterance> utterance = engine_->speak(text, rate))
        return utterance;
    if (!daemon_)
        return std::nullopt;
    // A daemon that no longer answers (it quit, or its connection broke) is reached anew once.
    engine_.reset();
    if (!openDaemon())
        use(EspeakEngine::create());
    return engine_ ? engine_->speak(text, rate) : std::nullopt;
}

void SystemSpeech::stop()
{
    if (engine_)
        engine_->stop();
}

bool SystemSpeech::openDaemon()
{
    std::unique_ptr<SpeechDispatcherEngine> daemon = SpeechDispatcherEngine::connect();
    daemon_ = daemon != nullptr;
    if (daemon_)
        use(std::move(daemon));
    return daemon_;
}

void SystemSpeech::use(std::unique_ptr<SpeechEngine> engine)
{
    engine_ = std::move(engine);
    if (!engine_)
        return;
    connect(engine_.get(), &SpeechEngine::started, this, &SpeechEngine::started);
    connect(engine_.get(), &SpeechEngine::boundary, this, &SpeechEngine::boundary);
    connect(engine_.get(), &SpeechEngine::finished, this, &SpeechEngine::finished);
    connect(engine_.get(), &SpeechEngine::cancelled, this, &SpeechEngine::cancelled);
}
