#include "system_speech.h"

#include "espeak_engine.h"
#include "speech_dispatcher_engine.h"

SystemSpeech::SystemSpeech(std::chrono::milliseconds daemonStartBound, QObject *parent)
    : SpeechEngine(parent)
{
    daemonStart_.setSingleShot(true);
    daemonStart_.setInterval(daemonStartBound);
    connect(&daemonStart_, &QTimer::timeout, this, &SystemSpeech::daemonNotHeard);
}

SystemSpeech::~SystemSpeech() = default;

std::optional<SpeechEngine::Utterance> SystemSpeech::speak(const QString &text, double rate)
{
    daemonStart_.stop();
    waiting_.reset();
    standIn_.reset();
    const std::optional<Utterance> utterance = speakNow(text, rate);
    if (utterance && daemon_) {
        waiting_ = Waiting{*utterance, text, rate};
        daemonStart_.start();
    }
    return utterance;
}

std::optional<SpeechEngine::Utterance> SystemSpeech::speakNow(const QString &text, double rate)
{
    if (silentDaemon_ && !engine_ && EspeakEngine::audioOutputOpens())
        use(EspeakEngine::create());
    if (!engine_ && !silentDaemon_ && !openDaemon())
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
    daemonStart_.stop();
    waiting_.reset();
    standIn_.reset();
    if (engine_)
        engine_->stop();
}

void SystemSpeech::daemonNotHeard()
{
    if (!waiting_)
        return;
    const Waiting waiting = *std::exchange(waiting_, std::nullopt);
    engine_->disconnect(this);
    engine_->abandon();
    silentDaemon_ = std::move(engine_);
    daemon_ = false;
    // Where nothing can play either, the request's own bound ends it with its error.
    if (!EspeakEngine::audioOutputOpens())
        return;
    use(EspeakEngine::create());
    if (!engine_)
        return;
    if (const std::optional<Utterance> again = engine_->speak(waiting.text, waiting.rate))
        standIn_ = std::pair(*again, waiting.utterance);
}

SpeechEngine::Utterance SystemSpeech::given(Utterance utterance) const
{
    return standIn_ && standIn_->first == utterance ? standIn_->second : utterance;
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
    connect(engine_.get(), &SpeechEngine::started, this, [this](Utterance utterance) {
        if (waiting_ && waiting_->utterance == utterance) {
            daemonStart_.stop();
            waiting_.reset();
        }
        emit started(given(utterance));
    });
    connect(engine_.get(), &SpeechEngine::boundary, this,
            [this](Utterance utterance, int at) { emit boundary(given(utterance), at); });
    connect(engine_.get(), &SpeechEngine::finished, this,
            [this](Utterance utterance) { emit finished(given(utterance)); });
    connect(engine_.get(), &SpeechEngine::cancelled, this,
            [this](Utterance utterance) { emit cancelled(given(utterance)); });
}
