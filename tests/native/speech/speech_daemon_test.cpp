#include "native_harness.h"

#include <QProcess>

#include <algorithm>

using namespace nativetest;

namespace {

const QString kFirst = QStringLiteral("system_6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const QString kSecond = QStringLiteral("system_6ba7b811-9dad-11d1-80b4-00c04fd430c8");

// Half a minute of speech at normal speed, just under 400 UTF-16 units.
const QString kLongText = QStringLiteral(
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was the "
    "age of foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the "
    "season of light, it was the season of darkness, it was the spring of hope, it was the "
    "winter of despair, we had everything before us, we had nothing before us, we were all "
    "going direct to heaven.");

// The "speech" events of one request, in the order they came.
std::vector<QJsonObject> speechOf(const BridgeHarness &h, const QString &requestId)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject &message : h.events) {
        const QJsonObject value = message.value("value").toObject();
        if (message.value("plugin") == "SystemNarration" && message.value("event") == "speech" &&
            value.value("requestId") == requestId)
            found.push_back(value);
    }
    return found;
}

bool hasStatus(const BridgeHarness &h, const QString &requestId, const QString &status)
{
    const auto events = speechOf(h, requestId);
    return std::any_of(events.begin(), events.end(),
                       [&](const QJsonObject &e) { return e.value("status") == status; });
}

std::vector<int> boundaries(const BridgeHarness &h, const QString &requestId)
{
    std::vector<int> offsets;
    for (const QJsonObject &e : speechOf(h, requestId)) {
        if (e.value("status") == "boundary")
            offsets.push_back(e.value("charIndex").toInt(-1));
    }
    return offsets;
}

QJsonObject speak(const QString &id, const QString &text, double rate = 1.0)
{
    return {{"requestId", id}, {"text", text}, {"rate", rate}};
}

// Speaks `text` and waits for its end, which must be the last thing it reports.
void speakToTheEnd(BridgeHarness &h, const QString &id, const QString &text, double rate)
{
    EXPECT_EQ(resultOf(h.call("SystemNarration", "speak", speak(id, text, rate))), QJsonObject());
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasStatus(h, id, "ended"); }, 60000));
    const auto events = speechOf(h, id);
    EXPECT_EQ(events.back().value("status"), "ended");
}

// The daemon may drop a mark (espeak-ng does after a sentence end), never reorder or invent one.
TEST(SpeechDaemon, ReportsWordsInOrderAtUtf16Offsets)
{
    BridgeHarness h;
    speakToTheEnd(h, kFirst, QStringLiteral("Café naïve, 😀 a<b & c."), 1.0);
    const std::vector<int> expected{0, 5, 15, 17, 21};
    const std::vector<int> heard = boundaries(h, kFirst);
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(std::includes(expected.begin(), expected.end(), heard.begin(), heard.end()));
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(std::adjacent_find(heard.begin(), heard.end()), heard.end());
}

TEST(SpeechDaemon, SpeaksAtTheSlowestAndFastestRates)
{
    BridgeHarness h;
    speakToTheEnd(h, kFirst, QStringLiteral("Slowly, word by word."), 0.5);
    speakToTheEnd(h, kSecond, QStringLiteral("Quickly, word by word."), 3.0);
    EXPECT_FALSE(boundaries(h, kSecond).empty());
}

// Another program cancelling every message of the daemon ends ours with "error".
TEST(SpeechDaemon, ACancelFromAnotherProgramIsAnError)
{
    BridgeHarness h;
    ASSERT_LE(kLongText.size(), 400);
    EXPECT_EQ(resultOf(h.call("SystemNarration", "speak", speak(kFirst, kLongText))),
              QJsonObject());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !boundaries(h, kFirst).empty(); }, 20000));
    EXPECT_EQ(QProcess::execute(QStringLiteral("spd-say"), {QStringLiteral("-C")}), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasStatus(h, kFirst, "error"); }, 20000));
    EXPECT_FALSE(hasStatus(h, kFirst, "ended"));
}

// Our own stop sends nothing: the next text's end arrives with no word of the first after it.
TEST(SpeechDaemon, StopSilencesWithoutAnEvent)
{
    BridgeHarness h;
    EXPECT_EQ(resultOf(h.call("SystemNarration", "speak", speak(kFirst, kLongText))),
              QJsonObject());
    EXPECT_EQ(resultOf(h.call("SystemNarration", "stop", {{"requestId", kFirst}})), QJsonObject());
    const size_t before = speechOf(h, kFirst).size();
    speakToTheEnd(h, kSecond, QStringLiteral("Short."), 1.0);
    EXPECT_EQ(speechOf(h, kFirst).size(), before);
    EXPECT_FALSE(hasStatus(h, kFirst, "error"));
    EXPECT_FALSE(hasStatus(h, kFirst, "ended"));
}

TEST(SpeechDaemon, InvalidRequestIsRefused)
{
    BridgeHarness h;
    const auto error = errorOf(h.call("SystemNarration", "speak", speak(kFirst, " \n ")));
    EXPECT_EQ(error.code, QStringLiteral("native-reader"));
    EXPECT_EQ(error.message, QStringLiteral("Invalid system speech request."));
}

} // namespace
