#include "core/text_direction.h"

#include <gtest/gtest.h>

namespace {

struct DirectionCase
{
    const char *name;
    QString text;
    Qt::LayoutDirection expected;
};

QString codePoint(char32_t value)
{
    return QString::fromUcs4(&value, 1);
}

} // namespace

TEST(TextDirection, TheFirstLetterDecides)
{
    const DirectionCase cases[] = {
        {"empty", "", Qt::LeftToRight},
        {"digits and punctuation", "12, 3.4 -- ?!", Qt::LeftToRight},
        {"English", "Reading", Qt::LeftToRight},
        {"Hebrew", QStringLiteral(u"שלום"), Qt::RightToLeft},
        {"Arabic", QStringLiteral(u"مرحبا"), Qt::RightToLeft},
        {"Arabic-Indic digits before Arabic", QStringLiteral(u"١٢٣ كتاب"), Qt::RightToLeft},
        {"Latin before Arabic", QStringLiteral(u"book كتاب"), Qt::LeftToRight},
        {"Arabic punctuation before Latin", QStringLiteral(u"؟ book"), Qt::LeftToRight},
        {"first of the presentation forms", codePoint(0xFB1D), Qt::RightToLeft},
        {"supplementary plane", "1 " + codePoint(0x10800), Qt::RightToLeft},
        {"Adlam, the last block", codePoint(0x1E900), Qt::RightToLeft},
        {"just below the first range", codePoint(0x0587), Qt::LeftToRight},
        {"just above the first range", codePoint(0x0904), Qt::LeftToRight},
        {"supplementary Latin-like letter", codePoint(0x1D400) + codePoint(0x05D0),
         Qt::LeftToRight},
    };
    for (const DirectionCase &c : cases)
        EXPECT_EQ(app::detectTextDirection(c.text), c.expected) << c.name;
}
