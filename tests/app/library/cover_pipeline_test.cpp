#include "controller_fixture.h"
#include "library/book_cover_image.h"
#include "library/book_cover_thumbnail.h"
#include "library/selected_book_cover.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using library::bookCoverThumbnail;
using library::CoverFormatError;

QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray solidPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 140));
    return encoded(image);
}

QImage imageOfCover(const QString &cover)
{
    EXPECT_TRUE(cover.startsWith(QLatin1String(library::kCoverValuePrefix)));
    return QImage::fromData(QByteArray::fromBase64(cover.mid(22).toLatin1()), "PNG");
}

std::string failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

struct SizeCase
{
    QSize source;
    QSize expected;
};

class CoverSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(CoverSizeTest, ReducesToFitNeverEnlargesAndKeepsOnePixel)
{
    EXPECT_EQ(library::coverThumbnailSize(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoverSizeTest,
    ::testing::Values(SizeCase{{1536, 2304}, {768, 1152}}, SizeCase{{1000, 1000}, {768, 768}},
                      SizeCase{{300, 400}, {300, 400}}, SizeCase{{10000, 1}, {768, 1}},
                      SizeCase{{1, 10000}, {1, 1152}},
                      // 1537 x 2 at 768/1537: 1.9987 rounds up to 2.
                      SizeCase{{1537, 2}, {768, 1}}, SizeCase{{2000, 3}, {768, 1}},
                      // 1.5 rounds away from zero.
                      SizeCase{{1536, 3}, {768, 2}}));

TEST(CoverPipeline, EncodedImagesComeBackAsPngCoversOfTheReducedSize)
{
    struct Case
    {
        QByteArray bytes;
        QSize expected;
    };
    QImage jpeg(1536, 2304, QImage::Format_RGB32);
    jpeg.fill(Qt::darkGreen);
    const std::vector<Case> cases{{solidPng(1536, 2304), {768, 1152}},
                                  {solidPng(1000, 1000), {768, 768}},
                                  {solidPng(300, 400), {300, 400}},
                                  {solidPng(10000, 1), {768, 1}},
                                  {encoded(jpeg, "JPEG"), {768, 1152}}};
    for (const Case &c : cases) {
        const QImage result = imageOfCover(bookCoverThumbnail(c.bytes));
        EXPECT_EQ(result.size(), c.expected);
    }
}

TEST(CoverPipeline, InputSizeLimitIsTenMillionBytes)
{
    QByteArray atLimit = solidPng(40, 60);
    // Bytes after the image's end are ignored by the decoder, so padding reaches the limit.
    atLimit.append(QByteArray(library::kMaxCoverInputBytes - atLimit.size(), '\0'));
    ASSERT_EQ(atLimit.size(), 10'000'000);
    EXPECT_EQ(imageOfCover(bookCoverThumbnail(atLimit)).size(), QSize(40, 60));

    atLimit.append('\0');
    EXPECT_EQ(failureOf([&] { bookCoverThumbnail(atLimit); }), "Image too large");
}

TEST(CoverPipeline, ResultLongerThanTheLimitIsRefused)
{
    // Noise in 16 bits per channel does not compress: its PNG is far above 4,800,000 characters.
    QImage noise(768, 1152, QImage::Format_RGBA64);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (qsizetype i = 0; i < noise.bytesPerLine() / 4; ++i)
            line[i] = random->generate();
    }
    const QByteArray bytes = encoded(noise);
    ASSERT_LT(bytes.size(), library::kMaxCoverInputBytes);
    EXPECT_EQ(failureOf([&] { bookCoverThumbnail(bytes); }), "Image too large");
}

TEST(CoverPipeline, UndecodableBytesFailWithTheDecodersError)
{
    const std::string failure = failureOf([] { bookCoverThumbnail("not an image at all"); });
    EXPECT_NE(failure, "no failure");
    EXPECT_FALSE(failure.empty());
}

TEST(CoverPipeline, PickerRepliesThatCannotHoldAnImageFailWithoutDecoding)
{
    const std::string format = "Choose a PNG, JPEG or WebP image under 10 MB.";
    const QString small = QString::fromLatin1(solidPng(10, 10).toBase64());
    const std::vector<QJsonObject> replies{
        {{"base64", small}, {"error", "cancelled by the panel"}},
        {{"base64", QString(13'333'337, u'A')}},
        {{"base64", 42}},
        {},
    };
    for (const QJsonObject &reply : replies)
        EXPECT_EQ(failureOf([&] { app::selectedBookCover(reply); }), format);
    // A text at the length limit is decoded; its 10,000,002 bytes are then refused by size.
    EXPECT_EQ(failureOf([] {
                  app::selectedBookCover({{"base64", QString(13'333'336, u'A')}});
              }),
              "Image too large");
    EXPECT_EQ(imageOfCover(app::selectedBookCover({{"base64", small}})).size(), QSize(10, 10));
}

TEST(CoverView, ShowsTheImageOrTheFallbackWhenTheCoverCannotBeRead)
{
    const QString good = library::bookCoverThumbnail(solidPng(20, 30));
    QString damaged = good;
    damaged.replace(30, 12, QStringLiteral("!!!!????****"));
    struct Case
    {
        QString url;
        bool fallback;
    };
    const std::vector<Case> cases{{good, false},
                                  {damaged, true},
                                  {QStringLiteral("data:image/png;base64,"), true},
                                  {QString(), true},
                                  {QStringLiteral("file:///nowhere/cover.png"), true}};
    for (const Case &c : cases) {
        library::BookCoverImage view(c.url, [](QWidget *parent) { return new QLabel(parent); });
        EXPECT_EQ(view.showsFallback(), c.fallback) << c.url.left(40).toStdString();
    }
}

TEST(CoverView, KeepsItsSourceUntilTheAddressChanges)
{
    int built = 0;
    library::BookCoverImage view(QString(), [&built](QWidget *parent) {
        ++built;
        return new QLabel(parent);
    });
    view.setCoverUrl(QString());
    EXPECT_EQ(built, 1);
    view.setCoverUrl(library::bookCoverThumbnail(solidPng(4, 6)));
    EXPECT_FALSE(view.showsFallback());
    view.setCoverUrl(QStringLiteral("data:image/png;base64,@@"));
    EXPECT_TRUE(view.showsFallback());
    EXPECT_EQ(built, 2);
}

} // namespace

using testsupport::bookRecord;

namespace {

app::HalvoControllerOptions applicationCoverReader()
{
    app::HalvoControllerOptions options;
    options.readCover = app::selectedBookCover;
    return options;
}

// A controller given the application's cover reader, as the shell starts it.
class CoverRecoveryTest : public testsupport::ControllerTest
{
protected:
    CoverRecoveryTest()
        : ControllerTest(applicationCoverReader())
    {}
};

} // namespace

TEST_F(CoverRecoveryTest, RecoveredCoversReopenTheEditorWithTheirDraft)
{
    struct Case
    {
        const char *name;
        QJsonObject extra;
        bool cover;
        bool error;
    };
    const std::vector<Case> cases{
        {"image", {{"base64", QString::fromLatin1(solidPng(2000, 1000).toBase64())}}, true, false},
        {"broken image", {{"base64", "not an image"}}, false, true},
        {"cancelled", {{"cancelled", true}}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        while (controller->locationIndex > 0)
            run(controller->back());
        QJsonObject reply{{"kind", "cover"},
                          {"book", bookRecord("a")},
                          {"context", QJsonObject{{"title", "Draft"}}},
                          {"requestId", "c1"}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
            reply.insert(it.key(), it.value());
        transport->respond("app.files.recover", reply);
        run(controller->_recoverFileSelection());
        EXPECT_EQ(controller->current().overlays, (QStringList{"book-info", "book-edit"}));
        ASSERT_TRUE(controller->coverContext);
        EXPECT_EQ(controller->coverContext->value("title"), "Draft");
        EXPECT_EQ(controller->coverContext->contains("cover"), c.cover);
        if (c.cover) {
            const QImage image = imageOfCover(controller->coverContext->value("cover").toString());
            EXPECT_EQ(image.size(), QSize(768, 384)); // fitted, never enlarged
        }
        if (c.error) {
            EXPECT_EQ(controller->coverContext->value("error"),
                      "Choose a PNG, JPEG or WebP image under 10 MB.");
        }
    }
}
