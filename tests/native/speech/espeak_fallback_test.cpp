#include "event_loop.h"
#include "spoken_narration.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using speechtest::ScopedVariable;
using speechtest::Spoken;

const QString kFallbackId = QStringLiteral("system_0f8fad5b-d9cb-469f-a165-70867728950e");

// No daemon can be reached there, nor started: its folder does not exist.
const QByteArray kDeadDaemon = "unix_socket:/nonexistent/tessik-speech/socket";

void speak(SystemNarrationService &service, Spoken &spoken, const QString &text)
{
    listen(service, spoken);
    speechtest::speak(service, spoken, kFallbackId, text, 2.0);
}

TEST(EspeakFallback, SpeaksAndMarksWordsWithoutADaemon)
{
    const ScopedVariable daemon("SPEECHD_ADDRESS", kDeadDaemon);
    SystemNarrationService service;
    Spoken spoken;
    speak(service, spoken, QStringLiteral("Café naïve, 😀 a<b & c."));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !spoken.events.empty() && spoken.events.back()["status"] == "ended"; },
        30000));
    ASSERT_EQ(spoken.answers.size(), 1u);
    EXPECT_EQ(std::get<QString>(spoken.answers[0]), QStringLiteral("{}"));
    std::vector<int> heard;
    for (const QJsonObject &event : spoken.events) {
        if (event["status"] == "boundary")
            heard.push_back(event["charIndex"].toInt(-1));
    }
    const std::vector<int> words{0, 5, 15, 17, 21};
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(std::includes(words.begin(), words.end(), heard.begin(), heard.end()));
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
}

TEST(EspeakFallback, NeitherVoiceAnswersAtOnce)
{
    const ScopedVariable daemon("SPEECHD_ADDRESS", kDeadDaemon);
    const QTemporaryDir noVoices;
    const ScopedVariable data("ESPEAK_DATA_PATH", noVoices.path().toUtf8());
    SystemNarrationService service;
    Spoken spoken;
    speak(service, spoken, QStringLiteral("Hello."));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !spoken.answers.empty(); }));
    const auto *error = std::get_if<channels::ChannelError>(&spoken.answers[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, QStringLiteral("Speech cancelled or unavailable."));
    EXPECT_TRUE(spoken.events.empty());
}

} // namespace
