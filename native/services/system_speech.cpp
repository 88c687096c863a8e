#include "system_speech.h"

#include "espeak_engine.h"

SystemSpeech::SystemSpeech(std::chrono::milliseconds daemonStartBound,
                           std::chrono::milliseconds daemonAnswerBound, QObject *parent)
    : SpeechEngine(parent)
    , daemonAnswerBound_(daemonAnswerBound)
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
    if (utterance && daemon_)
        waiting_ = Waiting{*utterance, text, rate};
    return utterance;
}

std::optional<SpeechEngine::Utterance> SystemSpeech::speakNow(const QString &text, double rate)
{
    if (silentDaemon_ && !engine_ && EspeakEngine::audioOutputOpens())
        use(EspeakEngine::create());
    if (!engine_ && !silentDaemon_)
        openDaemon();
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
    leaveDaemon();
    speakAgain(waiting);
}

void SystemSpeech::daemonUnavailable(SpeechDispatcherEngine::Failure failure)
{
    daemonStart_.stop();
    const std::optional<Waiting> waiting = std::exchange(waiting_, std::nullopt);
    if (failure == SpeechDispatcherEngine::Failure::NotAnswering) {
        leaveDaemon();
    } else {
        // Called from the engine itself, which goes once it has returned.
        engine_->disconnect(this);
        engine_->setParent(this);
        engine_.release()->deleteLater();
        if (daemonHeard_) {
            openDaemon();
        } else {
            daemon_ = false;
            use(EspeakEngine::create());
        }
    }
    if (waiting)
        speakAgain(*waiting);
}

void SystemSpeech::leaveDaemon()
{
    engine_->disconnect(this);
    engine_->abandon();
    silentDaemon_ = std::move(engine_);
    daemon_ = false;
    if (EspeakEngine::audioOutputOpens())
        use(EspeakEngine::create());
}

void SystemSpeech::speakAgain(const Waiting &waiting)
{
    const Utterance original = given(waiting.utterance);
    const std::optional<Utterance> again =
        engine_ ? engine_->speak(waiting.text, waiting.rate) : std::nullopt;
    if (!again) {
        emit failed(original);
        return;
    }
    standIn_ = std::pair(*again, original);
    if (daemon_)
        waiting_ = Waiting{*again, waiting.text, waiting.rate};
}

SpeechEngine::Utterance SystemSpeech::given(Utterance utterance) const
{
    return standIn_ && standIn_->first == utterance ? standIn_->second : utterance;
}

void SystemSpeech::openDaemon()
{
    auto daemon = std::make_unique<SpeechDispatcherEngine>(daemonAnswerBound_);
    connect(daemon.get(), &SpeechDispatcherEngine::unavailable, this,
            &SystemSpeech::daemonUnavailable);
    // The bound to be heard runs from the daemon's taking of the text, not from its connecting.
    connect(daemon.get(), &SpeechDispatcherEngine::taken, this, [this](Utterance utterance) {
        if (waiting_ && waiting_->utterance == utterance)
            daemonStart_.start();
    });
    daemon_ = true;
    daemonHeard_ = false;
    use(std::move(daemon));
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
        daemonHeard_ = daemon_;
        emit started(given(utterance));
    });
    connect(engine_.get(), &SpeechEngine::boundary, this,
            [this](Utterance utterance, int at) { emit boundary(given(utterance), at); });
    connect(engine_.get(), &SpeechEngine::finished, this,
            [this](Utterance utterance) { emit finished(given(utterance)); });
    connect(engine_.get(), &SpeechEngine::cancelled, this,
            [this](Utterance utterance) { emit cancelled(given(utterance)); });
    connect(engine_.get(), &SpeechEngine::failed, this,
            [this](Utterance utterance) { emit failed(given(utterance)); });
}
