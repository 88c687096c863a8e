#pragma once

#include "speech_engine.h"

#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct audio_object;

// Speaks with espeak-ng inside the process, for desktops where no speech daemon can be reached.
// One worker thread synthesizes each text, plays the sound on the default audio device and
// sends each word's mark when its sound is due; without an audio device the words still follow
// the sound's own timing, unheard.
class EspeakEngine : public SpeechEngine
{
    Q_OBJECT

public:
    // Nothing when espeak-ng finds no voice data.
    static std::unique_ptr<EspeakEngine> create();
    ~EspeakEngine() override;

    std::optional<Utterance> speak(const QString &text, double rate) override;
    void stop() override;
    // Whether the default audio device opens for espeak-ng's sound, asked without starting
    // espeak-ng (which cannot be ended again before it has spoken).
    static bool audioOutputOpens();

private:
    struct Job
    {
        QByteArray markup;
        int wordsPerMinute = 0;
        Utterance utterance = 0;
    };
    struct Run;

    explicit EspeakEngine(int sampleRate);

    void work();
    void speakJob(const Job &job);
    bool waitUntil(std::chrono::steady_clock::time_point due, Utterance utterance);
    bool isCurrent(Utterance utterance);
    void send(Utterance utterance, void (SpeechEngine::*signal)(Utterance));

    int sampleRate_;
    audio_object *audio_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> job_; // waiting for the worker
    Utterance current_ = 0;  // 0: nothing is to be heard
    bool quit_ = false;
    std::thread worker_;
};
