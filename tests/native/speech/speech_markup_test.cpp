#include "speech_markup.h"

#include <gtest/gtest.h>

namespace {

struct MarkupCase
{
    const char *name;
    QString text;
    const char *markup;
};

class SpeechMarkup : public testing::TestWithParam<MarkupCase>
{
};

// Each mark names its word's start in UTF-16 units of the text as given, whatever the escaping
// before it made of the document.
TEST_P(SpeechMarkup, MarksEachWordAtItsUtf16Offset)
{
    EXPECT_EQ(speechMarkup(GetParam().text), QByteArray(GetParam().markup));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeechMarkup,
    testing::Values(
        MarkupCase{"AccentsEmojiAndMarkup", QStringLiteral("Café naïve, 😀 a<b & c."),
                   "<speak><mark name=\"0\"/>Café <mark name=\"5\"/>naïve, 😀 "
                   "<mark name=\"15\"/>a&lt;<mark name=\"17\"/>b &amp; <mark name=\"21\"/>c."
                   "</speak>"},
        MarkupCase{"LeadingSpaceAndQuotes", QStringLiteral("  \"It's\" >"),
                   "<speak>  &quot;<mark name=\"3\"/>It&apos;s&quot; &gt;</speak>"},
        MarkupCase{"MarkupInTheText", QStringLiteral("<mark name=\"9\"/>"),
                   "<speak>&lt;<mark name=\"1\"/>mark <mark name=\"6\"/>name=&quot;"
                   "<mark name=\"12\"/>9&quot;/&gt;</speak>"},
        // A control character or a lone surrogate would make the document unreadable; each is
        // one unit, so the words after it keep their offsets.
        MarkupCase{"UnspeakableCharacters",
                   QStringLiteral("a\x01 b") + QChar(0xD800) + QStringLiteral(" c"),
                   "<speak><mark name=\"0\"/>a  <mark name=\"3\"/>b  <mark name=\"6\"/>c"
                   "</speak>"},
        MarkupCase{"NoWords", QStringLiteral("… — !"), "<speak>… — !</speak>"}),
    [](const testing::TestParamInfo<MarkupCase> &info) { return info.param.name; });

TEST(SpeechMarkup, OnlyOffsetMarksNameAnOffset)
{
    EXPECT_EQ(markOffset("0"), 0);
    EXPECT_EQ(markOffset("399"), 399);
    for (const char *other : {"", "__spd_begin", "-1", "12a", " 3", "1234567890"})
        EXPECT_EQ(markOffset(other), std::nullopt) << other;
}

struct RateCase
{
    double multiple;
    int rate;
};

// The daemon's espeak-ng module speaks 80 … 170 … 449 words a minute for -100 … 0 … +100.
TEST(SpeechDispatcherRate, FollowsTheModulesPiecewiseLinearScale)
{
    for (const RateCase &c :
         {RateCase{1.0, 0}, RateCase{3.0, 100}, // 510 words a minute, beyond the module's 449
          RateCase{0.5, -94},                   // 85: (85 - 170) / 90
          RateCase{0.8, -38},                   // 136
          RateCase{1.5, 30},                    // 255: (255 - 170) / 279
          RateCase{2.0, 61},                    // 340
          RateCase{0.4, -100},                  // 68, below the module's 80
          RateCase{2.64, 100}}) {               // 448.8 rounds to the top
        EXPECT_EQ(speechDispatcherRate(c.multiple), c.rate) << c.multiple;
    }
}

} // namespace
