#include "espeak_engine.h"

#include "speech_markup.h"

#include <QLocale>
#include <QMetaObject>

#include <espeak-ng/espeak_ng.h>
#include <pcaudiolib/audio.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kBufferMilliseconds = 100;
// The sample rate of espeak-ng's voices.
constexpr unsigned int kProbeSampleRate = 22050;

// The voice for the user's language when espeak-ng has one, else its English voice; false when
// it has neither.
bool chooseVoice()
{
    const QByteArray language = QLocale().bcp47Name().toLower().toUtf8();
    return (!language.isEmpty() && espeak_ng_SetVoiceByName(language.constData()) == ENS_OK) ||
           espeak_ng_SetVoiceByName("en") == ENS_OK;
}

// Loads espeak-ng's data from ESPEAK_DATA_PATH, else from where it is installed; answers the
// sample rate of its sound, or nothing when the data cannot be loaded.
std::optional<int> initialize()
{
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK ||
        espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kBufferMilliseconds, nullptr) !=
            ENS_OK ||
        !chooseVoice()) {
        espeak_ng_Terminate();
        return std::nullopt;
    }
    return espeak_ng_GetSampleRate();
}

} // namespace

// The utterance being synthesized, handed to espeak-ng's callback.
struct EspeakEngine::Run
{
    EspeakEngine *engine;
    Utterance utterance;
    std::chrono::steady_clock::time_point start;
    bool started = false;
    bool audible = false;
    qint64 samples = 0;
};

std::unique_ptr<EspeakEngine> EspeakEngine::create()
{
    const std::optional<int> sampleRate = initialize();
    if (!sampleRate || *sampleRate <= 0)
        return nullptr;
    espeak_SetSynthCallback([](short *wave, int count, espeak_EVENT *events) -> int {
        auto *run = static_cast<Run *>(events->user_data);
        if (run == nullptr || !run->engine->isCurrent(run->utterance))
            return 1; // stopped: abandon the rest of the text
        if (!run->started) {
            run->started = true;
            run->start = std::chrono::steady_clock::now();
            run->engine->send(run->utterance, &SpeechEngine::started);
        }
        for (espeak_EVENT *event = events; event->type != espeakEVENT_LIST_TERMINATED; ++event) {
            if (event->type != espeakEVENT_MARK || event->id.name == nullptr)
                continue;
            const std::optional<int> offset = markOffset(QByteArrayView(event->id.name));
            if (!offset ||
                !run->engine->waitUntil(
                    run->start + std::chrono::milliseconds(event->audio_position), run->utterance))
                continue;
            QMetaObject::invokeMethod(
                run->engine,
                [engine = run->engine, utterance = run->utterance, at = *offset] {
                    emit engine->boundary(utterance, at);
                },
                Qt::QueuedConnection);
        }
        if (wave != nullptr && count > 0) {
            run->samples += count;
            if (run->audible)
                audio_object_write(run->engine->audio_, wave, size_t(count) * sizeof(short));
        }
        return run->engine->isCurrent(run->utterance) ? 0 : 1;
    });
    return std::unique_ptr<EspeakEngine>(new EspeakEngine(*sampleRate));
}

EspeakEngine::EspeakEngine(int sampleRate)
    : sampleRate_(sampleRate)
    , audio_(create_audio_device_object(nullptr, "Tessik Reader", "Narration"))
    , worker_([this] { work(); })
{}

EspeakEngine::~EspeakEngine()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        current_ = 0;
        job_.reset();
    }
    wake_.notify_all();
    worker_.join();
    if (audio_ != nullptr)
        audio_object_destroy(audio_);
    espeak_ng_Terminate();
}

std::optional<SpeechEngine::Utterance> EspeakEngine::speak(const QString &text, double rate)
{
    const int wordsPerMinute = std::clamp(static_cast<int>(std::lround(rate * espeakRATE_NORMAL)),
                                          espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
    const Utterance utterance = nextUtterance();
    {
        const std::lock_guard lock(mutex_);
        current_ = utterance;
        job_ = Job{speechMarkup(text), wordsPerMinute, utterance};
    }
    wake_.notify_all();
    return utterance;
}

void EspeakEngine::stop()
{
    {
        const std::lock_guard lock(mutex_);
        current_ = 0;
        job_.reset();
    }
    wake_.notify_all();
}

bool EspeakEngine::audioOutputOpens()
{
    audio_object *audio = create_audio_device_object(nullptr, "Tessik Reader", "Narration");
    if (audio == nullptr)
        return false;
    const bool opens =
        audio_object_open(audio, AUDIO_OBJECT_FORMAT_S16LE, kProbeSampleRate, 1) == 0;
    if (opens)
        audio_object_close(audio);
    audio_object_destroy(audio);
    return opens;
}

void EspeakEngine::work()
{
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || job_.has_value(); });
            if (quit_)
                return;
            job.swap(job_);
        }
        speakJob(*job);
    }
}

void EspeakEngine::speakJob(const Job &job)
{
    Run run{this, job.utterance, std::chrono::steady_clock::now()};
    run.audible = audio_ != nullptr &&
                  audio_object_open(audio_, AUDIO_OBJECT_FORMAT_S16LE, sampleRate_, 1) == 0;
    espeak_SetParameter(espeakRATE, job.wordsPerMinute, 0);
    unsigned int identifier = 0;
    const espeak_ERROR error =
        espeak_Synth(job.markup.constData(), size_t(job.markup.size()) + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8 | espeakSSML, &identifier, &run);
    const auto length = std::chrono::milliseconds(run.samples * 1000 / sampleRate_);
    const bool heard = error == EE_OK && waitUntil(run.start + length, job.utterance);
    if (run.audible) {
        if (heard)
            audio_object_drain(audio_);
        else
            audio_object_flush(audio_);
        audio_object_close(audio_);
    }
    if (!isCurrent(job.utterance))
        return;
    {
        const std::lock_guard lock(mutex_);
        current_ = 0;
    }
    send(job.utterance, error == EE_OK ? &SpeechEngine::finished : &SpeechEngine::cancelled);
}

bool EspeakEngine::waitUntil(std::chrono::steady_clock::time_point due, Utterance utterance)
{
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, due, [this, utterance] { return quit_ || current_ != utterance; });
    return !quit_ && current_ == utterance;
}

bool EspeakEngine::isCurrent(Utterance utterance)
{
    const std::lock_guard lock(mutex_);
    return !quit_ && current_ == utterance;
}

void EspeakEngine::send(Utterance utterance, void (SpeechEngine::*signal)(Utterance))
{
    QMetaObject::invokeMethod(
        this, [this, utterance, signal] { emit(this->*signal)(utterance); }, Qt::QueuedConnection);
}
