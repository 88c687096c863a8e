#pragma once

#include "speech_engine.h"

#include <vector>

// A voice that a test steers: it records what it is asked and sends the signals the test emits.
class FakeSpeechEngine : public SpeechEngine
{
public:
    struct Spoken
    {
        QString text;
        double rate;
        Utterance utterance;
    };

    std::optional<Utterance> speak(const QString &text, double rate) override
    {
        if (!available)
            return std::nullopt;
        spoken.push_back({text, rate, nextUtterance()});
        return spoken.back().utterance;
    }
    void stop() override { ++stops; }

    Utterance last() const { return spoken.back().utterance; }

    bool available = true;
    std::vector<Spoken> spoken;
    int stops = 0;
};
