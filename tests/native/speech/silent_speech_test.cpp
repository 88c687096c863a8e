// The system voice where the speech daemon takes texts but cannot open its audio output: it
// reports the beginning and the first word, and then nothing. The narration request fails with
// its error within the bound, or, where espeak-ng can play sound, is spoken there instead.
#include "event_loop.h"
#include "spoken_narration.h"
#include "system_speech.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using speechtest::Spoken;

const QString kId = QStringLiteral("system_7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The service with a daemon bound of 300 ms and the request's own bound: the daemon's connecting
// and taking of the text, and then espeak-ng's start, all fall within it.
std::unique_ptr<SystemNarrationService> service(Spoken &spoken)
{
    auto narration =
        std::make_unique<SystemNarrationService>(std::make_unique<SystemSpeech>(300ms));
    listen(*narration, spoken);
    return narration;
}

void speak(SystemNarrationService &narration, Spoken &spoken, const QString &text)
{
    speechtest::speak(narration, spoken, kId, text);
}

// Run with no audio device for espeak-ng either. Each run is one start of the program against
// the same daemon: the second meets a daemon that an earlier run has silenced once already, which
// stops answering at the next cancel.
TEST(SilentSpeech, WithoutAnyAudioOutputTheRequestFailsWithinItsBound)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Spoken spoken;
        const auto narration = service(spoken);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            spoken.answers.clear();
            speak(*narration, spoken,
                  QStringLiteral("The lamp was lit at dusk, and the boats came."));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !spoken.answers.empty(); }, 20000));
            const auto *error = std::get_if<channels::ChannelError>(&spoken.answers[0]);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->message, QStringLiteral("Speech cancelled or unavailable."));
        }
        // No word is reported as heard, nor an end.
        EXPECT_TRUE(spoken.events.empty());
    }
}

// Run with a (null) audio device that espeak-ng can open.
TEST(SilentSpeech, EspeakSpeaksWhereTheDaemonIsNotHeard)
{
    Spoken spoken;
    const auto narration = service(spoken);
    const QString text = QStringLiteral("The lamp was lit at dusk.");
    speak(*narration, spoken, text);
    ASSERT_TRUE(testsupport::waitUntil([&] { return spoken.hasStatus("ended"); }, 20000));
    ASSERT_EQ(spoken.answers.size(), 1u);
    EXPECT_EQ(std::get<QString>(spoken.answers[0]), QStringLiteral("{}"));
    std::vector<int> heard;
    for (const QJsonObject &event : spoken.events) {
        EXPECT_EQ(event["requestId"], kId);
        if (event["status"] == "boundary")
            heard.push_back(event["charIndex"].toInt(-1));
    }
    const std::vector<int> words{0, 4, 9, 13, 17, 20};
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(std::includes(words.begin(), words.end(), heard.begin(), heard.end()));
    // The next text goes to espeak-ng at once.
    spoken.events.clear();
    speak(*narration, spoken, QStringLiteral("Home."));
    ASSERT_TRUE(testsupport::waitUntil([&] { return spoken.hasStatus("ended"); }, 20000));
    EXPECT_EQ(std::get<QString>(spoken.answers.at(1)), QStringLiteral("{}"));
}

} // namespace
