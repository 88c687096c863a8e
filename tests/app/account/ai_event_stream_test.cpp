#include "account/ai_event_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using app::ai::AiEventStream;
using Failure = AiEventStream::Failure;

const std::string kHello = "data: {\"type\":\"delta\",\"text\":\"Hel\"}\n\n"
                           "data: {\"type\":\"delta\",\"text\":\"lo\"}\n\n"
                           "data: {\"type\":\"done\",\"code\":\"completed\"}\n\n";

struct Outcome
{
    Failure failure = Failure::None;
    std::string text;
    std::optional<std::string> done;

    friend bool operator==(const Outcome &, const Outcome &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
    {
        return out << "failure " << static_cast<int>(outcome.failure) << ", text \"" << outcome.text
                   << "\", done " << outcome.done.value_or("none");
    }
};

Outcome run(const std::vector<std::string_view> &chunks)
{
    AiEventStream stream;
    for (const std::string_view chunk : chunks)
        stream.feed(chunk);
    stream.finish();
    return {stream.failure(), stream.text(), stream.done()};
}

Outcome whole(std::string_view body)
{
    return run({body});
}

std::string repeated(std::string_view unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

const std::optional<std::string> kCompleted = "{\"type\":\"done\",\"code\":\"completed\"}";

TEST(AiEventStreamTest, AStreamCutAtAnyOneOrTwoPlacesGivesTheSameAnswer)
{
    const Outcome expected{Failure::None, "Hello", kCompleted};
    ASSERT_EQ(whole(kHello), expected);
    const std::string_view body = kHello;
    for (std::size_t cut = 0; cut <= body.size(); ++cut)
        ASSERT_EQ(run({body.substr(0, cut), body.substr(cut)}), expected) << "cut at " << cut;
    for (std::size_t first = 0; first <= body.size(); ++first) {
        for (std::size_t second = first; second <= body.size(); ++second) {
            ASSERT_EQ(run({body.substr(0, first), body.substr(first, second - first),
                           body.substr(second)}),
                      expected)
                << "cut at " << first << " and " << second;
        }
    }
}

TEST(AiEventStreamTest, TextCutInsideItsUtf8SequencesAndBetweenTheLineFeedsIsJoinedWhole)
{
    // Two, three and four bytes a character, and an escaped pair that stands for one.
    const std::string body = "data: {\"type\":\"delta\",\"text\":\"é€\"}\n\n"
                             "data: {\"type\":\"delta\",\"text\":\"𝑥\\ud835\\udc66\"}\n\n"
                             "data: {\"type\":\"done\",\"code\":\"completed\"}\n\n";
    const Outcome expected{Failure::None, "é€𝑥𝑦", kCompleted};
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < body.size(); ++at)
        bytes.push_back(std::string_view(body).substr(at, 1));
    EXPECT_EQ(run(bytes), expected);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        ASSERT_EQ(run({std::string_view(body).substr(0, cut), std::string_view(body).substr(cut)}),
                  expected)
            << "cut at " << cut;
    }
}

TEST(AiEventStreamTest, EventsAreReadByTheirFramingAndFieldsAlone)
{
    const std::string definition =
        "{\"type\":\"done\",\"code\":\"completed\",\"definition\":{\"term\":\"x\"}}";
    struct Case
    {
        const char *name;
        std::string body;
        Outcome expected;
    };
    const std::vector<Case> cases{
        {"a done event with a definition keeps the deltas aside",
         "data: {\"type\":\"delta\",\"text\":\"A\"}\n\ndata: " + definition + "\n\n",
         {Failure::None, "A", definition}},
        {"no done event",
         "data: {\"type\":\"delta\",\"text\":\"A\"}\n\n",
         {Failure::None, "A", {}}},
        {"a done event without the closing LF LF counts as missing",
         "data: {\"type\":\"done\",\"code\":\"completed\"}\n",
         {}},
        {"a later done event replaces an earlier one",
         "data: {\"type\":\"done\",\"code\":\"a\"}\n\ndata: {\"type\":\"done\",\"code\":\"b\"}\n\n",
         {Failure::None, "", "{\"type\":\"done\",\"code\":\"b\"}"}},
        {"other fields, comments and data without its space are ignored",
         "event: delta\n: note\ndata:{\"type\":\"delta\",\"text\":\"no\"}\n"
         "id: 3\ndata: {\"type\":\"delta\",\"text\":\"yes\"}\n\n",
         {Failure::None, "yes", {}}},
        {"several data lines of one event are each handled",
         "data: {\"type\":\"delta\",\"text\":\"a\"}\ndata: {\"type\":\"delta\",\"text\":\"b\"}\n\n",
         {Failure::None, "ab", {}}},
        {"values that are not objects, unknown types and empty or non-text deltas are skipped",
         "data: [1,2]\n\ndata: \"delta\"\n\ndata: {\"type\":\"ping\",\"text\":\"x\"}\n\n"
         "data: {\"type\":\"delta\",\"text\":\"\"}\n\ndata: {\"type\":\"delta\",\"text\":7}\n\n"
         "data: {\"type\":\"delta\"}\n\ndata: {\"text\":\"x\"}\n\n",
         {}},
        {"a repeated member takes its last value",
         "data: {\"type\":\"delta\",\"text\":\"a\",\"text\":\"b\"}\n\n",
         {Failure::None, "b", {}}},
        {"a line ending in CR is still one JSON value",
         "data: {\"type\":\"delta\",\"text\":\"a\"}\r\n\n",
         {Failure::None, "a", {}}},
        {"escapes decode, a lone surrogate escape becomes U+FFFD",
         R"(data: {"type":"delta","text":"\"\\\/\b\f\n\r\t\u00e9\ud800x"})"
         "\n\n",
         {Failure::None, "\"\\/\b\f\n\r\t\xC3\xA9\xEF\xBF\xBDx", {}}},
        {"text after the last LF LF is not examined",
         "data: {\"type\":\"delta\",\"text\":\"a\"}\n\n"
         "data: {broken",
         {Failure::None, "a", {}}},
        {"invalid JSON in a data line",
         "data: {\"type\":\"delta\",\"text\":\"a\"}\n\ndata: {\"type\":\"delta\",}\n\n",
         {Failure::MalformedEvent, "a", {}}},
        {"a bare word", "data: hello\n\n", {Failure::MalformedEvent, "", {}}},
        {"two values", "data: {} {}\n\n", {Failure::MalformedEvent, "", {}}},
        {"a raw control character in a text",
         "data: {\"type\":\"delta\",\"text\":\"a\tb\"}\n\n",
         {Failure::MalformedEvent, "", {}}},
        {"a leading zero", "data: {\"n\":01}\n\n", {Failure::MalformedEvent, "", {}}},
        {"an unknown escape", "data: {\"text\":\"\\x\"}\n\n", {Failure::MalformedEvent, "", {}}},
        {"a short unicode escape",
         "data: {\"text\":\"\\u12\"}\n\n",
         {Failure::MalformedEvent, "", {}}},
        {"an unfinished text", "data: {\"text\":\"abc\n\n", {Failure::MalformedEvent, "", {}}},
        {"numbers, literals and nesting are JSON",
         "data: {\"a\":[-0.5e+3,1E2,true,false,null,{\"b\":[]}],\"type\":\"delta\",\"text\":\"n\"}"
         "\n\n",
         {Failure::None, "n", {}}},
        {"a byte that begins no sequence",
         "data: {\"text\":\"\xFF\"}\n\n",
         {Failure::MalformedText, "", {}}},
        {"an overlong form", "data: {\"text\":\"\xC0\xAF\"}\n\n", {Failure::MalformedText, "", {}}},
        {"a surrogate written in UTF-8",
         "data: {\"text\":\"\xED\xA0\x80\"}\n\n",
         {Failure::MalformedText, "", {}}},
        {"a code point past U+10FFFF",
         "data: {\"text\":\"\xF4\x90\x80\x80\"}\n\n",
         {Failure::MalformedText, "", {}}},
        {"a lone continuation byte",
         "data: {\"text\":\"\x80\"}\n\n",
         {Failure::MalformedText, "", {}}},
        {"a sequence cut off at the end of the body",
         "data: {\"type\":\"done\"}\n\n\xE2\x82",
         {Failure::MalformedText, "", "{\"type\":\"done\"}"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(whole(c.body), c.expected) << c.name;
}

TEST(AiEventStreamTest, NestingIsFollowedUpToItsBoundAndRefusedBeyond)
{
    auto nested = [](int depth) {
        return "data: {\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}\n\n";
    };
    EXPECT_EQ(whole(nested(AiEventStream::kMaxDepth)).failure, Failure::None);
    EXPECT_EQ(whole(nested(AiEventStream::kMaxDepth + 1)).failure, Failure::MalformedEvent);
    // Far deeper than any stack would take unbounded.
    EXPECT_EQ(whole(nested(1'000'000)).failure, Failure::MalformedEvent);
}

TEST(AiEventStreamTest, TheAnswerAndTheUnfinishedRestAreBoundedTogetherInUtf16Units)
{
    const std::size_t bound = AiEventStream::kMaxChars;
    struct Case
    {
        const char *name;
        std::string collected;
        std::string rest;
        Failure expected;
    };
    const std::vector<Case> cases{
        {"a rest at the bound", "", std::string(bound, 'a'), Failure::None},
        {"a rest one past it", "", std::string(bound + 1, 'a'), Failure::TooLong},
        {"four-byte characters count two units", "", repeated("\xF0\x9D\x91\xA5", bound / 2),
         Failure::None},
        {"an answer and a rest at the bound together", std::string(1000, 'b'),
         std::string(bound - 1000, 'a'), Failure::None},
        {"an answer and a rest one past it", std::string(1000, 'b'), std::string(bound - 999, 'a'),
         Failure::TooLong},
    };
    for (const Case &c : cases) {
        const std::string events = c.collected.empty()
                                       ? std::string()
                                       : "data: {\"type\":\"delta\",\"text\":\"" + c.collected +
                                             "\"}\n\ndata: {\"type\":\"done\"}\n\n";
        AiEventStream apart;
        apart.feed(events);
        EXPECT_EQ(apart.feed(c.rest), c.expected) << c.name;
        EXPECT_EQ(apart.text(), c.collected) << c.name;
        // The finished events arriving in the rest's chunk count no more than on their own.
        AiEventStream together;
        EXPECT_EQ(together.feed(events + c.rest), c.expected) << c.name << ", in one chunk";
    }
    // A four-byte character past the bound by one unit.
    AiEventStream stream;
    stream.feed(std::string(bound - 1, 'a'));
    EXPECT_EQ(stream.feed("\xF0\x9D\x91"), Failure::None) << "not yet a whole character";
    EXPECT_EQ(stream.feed("\xA5"), Failure::TooLong);
    EXPECT_EQ(stream.feed("data: {}\n\n"), Failure::TooLong) << "a failed stream stays failed";
}

} // namespace
