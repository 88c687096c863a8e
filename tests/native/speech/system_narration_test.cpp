#include "event_loop.h"
#include "fake_speech_engine.h"
#include "system_narration_service.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace std::chrono_literals;

const QString kId = QStringLiteral("system_0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kOtherId = QStringLiteral("system_7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kCancelled = QStringLiteral("Speech cancelled or unavailable.");
const QString kNoStart = QStringLiteral("System speech could not start.");

// The answers of one request, as the channel receives them.
using Answers = std::shared_ptr<std::vector<channels::ChannelReply>>;

QJsonObject speakOptions(const QString &id, const QString &text = QStringLiteral("Hello there"),
                         double rate = 1.0)
{
    return {{"requestId", id}, {"text", text}, {"rate", rate}};
}

// The service over a fake engine, with the events it sends.
struct Narration
{
    explicit Narration(std::chrono::milliseconds startTimeout = 15s)
    {
        auto owned = std::make_unique<FakeSpeechEngine>();
        engine = owned.get();
        service = std::make_unique<SystemNarrationService>(std::move(owned), startTimeout);
        service->setEvents([this](const QString &name, const QJsonObject &value) {
            EXPECT_EQ(name, QStringLiteral("speech"));
            events.push_back(value);
        });
    }

    Answers speak(const QJsonObject &options)
    {
        auto answers = std::make_shared<std::vector<channels::ChannelReply>>();
        service->speak(ReaderCall(options, [answers](const auto &r) { answers->push_back(r); }));
        testsupport::drainEvents();
        return answers;
    }
    Answers stop(const QJsonObject &options)
    {
        auto answers = std::make_shared<std::vector<channels::ChannelReply>>();
        service->stop(ReaderCall(options, [answers](const auto &r) { answers->push_back(r); }));
        testsupport::drainEvents();
        return answers;
    }
    template<typename Signal, typename... Args> void send(Signal signal, Args... args)
    {
        emit(engine->*signal)(args...);
        testsupport::drainEvents();
    }

    FakeSpeechEngine *engine = nullptr;
    std::unique_ptr<SystemNarrationService> service;
    std::vector<QJsonObject> events;
};

void expectSuccess(const Answers &answers)
{
    ASSERT_EQ(answers->size(), 1u);
    const auto *text = std::get_if<QString>(&answers->front());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, QStringLiteral("{}"));
}

void expectError(const Answers &answers, const QString &message)
{
    ASSERT_EQ(answers->size(), 1u);
    const auto *error = std::get_if<channels::ChannelError>(&answers->front());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, QStringLiteral("native-reader"));
    EXPECT_EQ(error->message, message);
}

QJsonObject event(const QString &id, const QString &status)
{
    return {{"requestId", id}, {"status", status}};
}

QJsonObject boundaryAt(const QString &id, int charIndex)
{
    return {{"requestId", id}, {"status", "boundary"}, {"charIndex", charIndex}};
}

struct OptionsCase
{
    const char *name;
    QJsonObject options;
    bool accepted;
};

class SpeakOptions : public testing::TestWithParam<OptionsCase>
{
};

// An invalid speak is refused at once and leaves the utterance that is running alone.
TEST_P(SpeakOptions, AreCheckedBeforeAnythingChanges)
{
    Narration narration;
    const Answers running = narration.speak(speakOptions(kOtherId));
    const Answers answers = narration.speak(GetParam().options);
    if (GetParam().accepted) {
        expectError(running, kCancelled);
        ASSERT_EQ(narration.engine->spoken.size(), 2u);
        EXPECT_TRUE(answers->empty()); // answered once speech starts
        return;
    }
    expectError(answers, QStringLiteral("Invalid system speech request."));
    EXPECT_TRUE(running->empty());
    EXPECT_EQ(narration.engine->spoken.size(), 1u);
    EXPECT_EQ(narration.engine->stops, 0);
}

const QString k400(400, QLatin1Char('a'));
const QString k401(401, QLatin1Char('a'));
const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, SpeakOptions,
    testing::Values(
        OptionsCase{"Text400", speakOptions(kId, k400), true},
        OptionsCase{"Text401", speakOptions(kId, k401), false},
        // An emoji is two UTF-16 units: 399 letters and one emoji are 401.
        OptionsCase{"Emoji401", speakOptions(kId, k400.left(399) + QStringLiteral("😀")), false},
        OptionsCase{"Blank", speakOptions(kId, QStringLiteral(" \n\t\r\n  ")), false},
        OptionsCase{"Empty", speakOptions(kId, QString()), false},
        OptionsCase{"TextNotText", {{"requestId", kId}, {"text", 5}, {"rate", 1.0}}, false},
        OptionsCase{"Rate05", speakOptions(kId, QStringLiteral("Hi"), 0.5), true},
        OptionsCase{"Rate30", speakOptions(kId, QStringLiteral("Hi"), 3.0), true},
        OptionsCase{"Rate049", speakOptions(kId, QStringLiteral("Hi"), 0.49), false},
        OptionsCase{"Rate301", speakOptions(kId, QStringLiteral("Hi"), 3.01), false},
        OptionsCase{"RateInfinite", speakOptions(kId, QStringLiteral("Hi"), kInfinity), false},
        OptionsCase{"RateMissing", {{"requestId", kId}, {"text", "Hi"}}, false},
        OptionsCase{"RateText", {{"requestId", kId}, {"text", "Hi"}, {"rate", "1.0"}}, false},
        OptionsCase{"IdUpperCase", speakOptions(kId.toUpper().replace("SYSTEM_", "system_")),
                    false},
        OptionsCase{"IdMissing", {{"text", "Hi"}, {"rate", 1.0}}, false},
        OptionsCase{"IdShort", speakOptions(kId.chopped(1)), false},
        OptionsCase{"IdPrefix", speakOptions(QStringLiteral("kokoro_") + kId.mid(7)), false},
        OptionsCase{"IdWithLineBreak", speakOptions(kId + QStringLiteral("\n")), false}),
    [](const testing::TestParamInfo<OptionsCase> &info) { return info.param.name; });

TEST(SystemNarration, SpeaksTheUntrimmedTextAtTheRequestedRate)
{
    Narration narration;
    narration.speak(speakOptions(kId, QStringLiteral("  Hello,\n world  "), 1.5));
    ASSERT_EQ(narration.engine->spoken.size(), 1u);
    EXPECT_EQ(narration.engine->spoken[0].text, QStringLiteral("  Hello,\n world  "));
    EXPECT_EQ(narration.engine->spoken[0].rate, 1.5);
}

TEST(SystemNarration, AnswersAtStartThenReportsWordsAndTheEnd)
{
    Narration narration;
    const Answers answers = narration.speak(speakOptions(kId));
    EXPECT_TRUE(answers->empty());
    const auto utterance = narration.engine->last();
    narration.send(&SpeechEngine::started, utterance);
    expectSuccess(answers);
    narration.send(&SpeechEngine::boundary, utterance, 0);
    narration.send(&SpeechEngine::boundary, utterance, 6);
    narration.send(&SpeechEngine::finished, utterance);
    EXPECT_EQ(narration.events, (std::vector{boundaryAt(kId, 0), boundaryAt(kId, 6),
                                             event(kId, QStringLiteral("ended"))}));
    // Nothing is current any more: a late word changes nothing.
    narration.send(&SpeechEngine::boundary, utterance, 9);
    EXPECT_EQ(narration.events.size(), 3u);
}

TEST(SystemNarration, NoStartWithinTheTimeOutIsCancelledWithoutEvents)
{
    Narration narration(50ms);
    const Answers answers = narration.speak(speakOptions(kId));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !answers->empty(); }));
    expectError(answers, kCancelled);
    EXPECT_EQ(narration.engine->stops, 1);
    // A start that comes after the time-out belongs to nothing.
    narration.send(&SpeechEngine::started, narration.engine->last());
    narration.send(&SpeechEngine::finished, narration.engine->last());
    EXPECT_TRUE(narration.events.empty());
    EXPECT_EQ(answers->size(), 1u);
}

TEST(SystemNarration, StartingInTimeCancelsTheTimeOut)
{
    Narration narration(50ms);
    const Answers answers = narration.speak(speakOptions(kId));
    narration.send(&SpeechEngine::started, narration.engine->last());
    expectSuccess(answers);
    // The next speak's time-out runs out; the first, already started, is untouched by it.
    const Answers second = narration.speak(speakOptions(kOtherId));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !second->empty(); }));
    expectError(second, kCancelled);
    EXPECT_TRUE(narration.events.empty());
}

TEST(SystemNarration, ASecondSpeakReplacesAnUnstartedFirst)
{
    Narration narration;
    const Answers first = narration.speak(speakOptions(kId));
    const auto firstUtterance = narration.engine->last();
    const Answers second = narration.speak(speakOptions(kOtherId));
    expectError(first, kCancelled);
    EXPECT_EQ(narration.engine->stops, 1);
    ASSERT_EQ(narration.engine->spoken.size(), 2u);
    // The replaced utterance's late signals are dropped.
    narration.send(&SpeechEngine::boundary, firstUtterance, 0);
    narration.send(&SpeechEngine::cancelled, firstUtterance);
    narration.send(&SpeechEngine::finished, firstUtterance);
    EXPECT_TRUE(narration.events.empty());
    EXPECT_TRUE(second->empty());
    narration.send(&SpeechEngine::started, narration.engine->last());
    expectSuccess(second);
}

TEST(SystemNarration, SystemEndsBeforeStart)
{
    struct Case
    {
        void (SpeechEngine::*signal)(SpeechEngine::Utterance);
        const char *status;
    };
    for (const Case &c :
         {Case{&SpeechEngine::finished, "ended"}, Case{&SpeechEngine::cancelled, "error"}}) {
        SCOPED_TRACE(c.status);
        Narration narration;
        const Answers answers = narration.speak(speakOptions(kId));
        narration.send(c.signal, narration.engine->last());
        expectError(answers, kNoStart);
        EXPECT_EQ(narration.events, std::vector{event(kId, QString::fromLatin1(c.status))});
    }
}

TEST(SystemNarration, SystemCancelAfterStartIsAnError)
{
    Narration narration;
    const Answers answers = narration.speak(speakOptions(kId));
    narration.send(&SpeechEngine::started, narration.engine->last());
    narration.send(&SpeechEngine::cancelled, narration.engine->last());
    expectSuccess(answers);
    EXPECT_EQ(narration.events, std::vector{event(kId, QStringLiteral("error"))});
}

TEST(SystemNarration, StopActsOnlyOnTheCurrentRequest)
{
    struct Case
    {
        const char *name;
        QJsonObject options;
        bool stops;
    };
    for (const Case &c :
         {Case{"same id", {{"requestId", kId}}, true},
          Case{"other id", {{"requestId", kOtherId}}, false}, Case{"no id", {}, false},
          Case{"id not text", {{"requestId", 7}}, false}}) {
        for (const bool started : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (started ? ", started" : ", not started"));
            Narration narration;
            const Answers answers = narration.speak(speakOptions(kId));
            if (started)
                narration.send(&SpeechEngine::started, narration.engine->last());
            expectSuccess(narration.stop(c.options));
            EXPECT_EQ(narration.engine->stops, c.stops ? 1 : 0);
            if (!started && c.stops)
                expectError(answers, kCancelled);
            else
                EXPECT_EQ(answers->size(), started ? 1u : 0u);
            // Speech that goes on still reports; stopped speech reports nothing more.
            narration.send(&SpeechEngine::finished, narration.engine->last());
            EXPECT_EQ(narration.events.size(), c.stops ? 0u : 1u);
        }
    }
}

TEST(SystemNarration, StopWhileIdleAnswers)
{
    Narration narration;
    expectSuccess(narration.stop({}));
    expectSuccess(narration.stop({{"requestId", kId}}));
    EXPECT_EQ(narration.engine->stops, 0);
}

TEST(SystemNarration, NoVoiceAnswersAtOnce)
{
    Narration narration;
    narration.engine->available = false;
    const Answers answers = narration.speak(speakOptions(kId));
    expectError(answers, kCancelled);
    EXPECT_TRUE(narration.events.empty());
    // The service is idle again: a stop without id acts and answers.
    expectSuccess(narration.stop({}));
}

} // namespace
