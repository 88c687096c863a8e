/*
 * Numbers utterances from one atomic counter shared by the engines, beginning at 1.
 */
#include "speech_engine.h"

#include <atomic>

SpeechEngine::Utterance SpeechEngine::nextUtterance()
{
    static std::atomic<Utterance> last{0};
    return ++last;
}
