#include "reader/reader_typeface_list.h"
#include "reader/typeface_preview.h"
#include "reader/typeface_preview_cache.h"
#include "screens_fixture.h"
#include "ui/tap_row.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

using reader::ReaderTypefaceList;
using reader::TypefacePreview;
using reader::TypefacePreviewCache;
using reader::TypefacePreviewImage;
using testsupport::argsOf;
using testsupport::drainEvents;
using testsupport::FakeReply;
using testsupport::ScreensTest;
using testsupport::waitUntil;

namespace {

QString pngBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TypefacePreviewImage imageOfCost(qint64 cost)
{
    return {QByteArray("png"), 10, 10, cost};
}

class TypefaceListTest : public ScreensTest
{
protected:
    void open(const QJsonObject &extra = {})
    {
        QJsonObject state{{"book", QJsonObject{{"id", "b1"}, {"format", "epub"}}},
                          {"preferences", QJsonObject{{"fontFamily", "lora"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            state.insert(it.key(), it.value());
        transport->on("app.font.preview", [](const QJsonObject &command) {
            const double pixelRatio = command.value("pixelRatio").toDouble();
            return FakeReply::value(
                QJsonObject{{"png", pngBase64(qRound(60 * pixelRatio), qRound(20 * pixelRatio))},
                            {"width", 60},
                            {"height", 20}});
        });
        openReading("b1", state);
        mount({1300, 800});
        showOverlays({"settings"});
        showOverlays({"settings", "font"});
    }

    QStringList rowNames() const
    {
        QStringList names;
        auto *list = visible<ReaderTypefaceList>("reader-typefaces");
        for (auto *row : list->findChildren<shell::TapRow *>())
            names.append(row->objectName());
        return names;
    }
};

} // namespace

TEST(TypefacePreviewTest, RequestsStayWithinTheRuntimeBounds)
{
    struct Case
    {
        const char *what;
        double size, scale;
        std::optional<double> width;
        double ratio;
        QJsonObject expected;
    };
    const QColor ink = QColor::fromRgba(0xFF1B2A40);
    const Case cases[] = {
        {"as asked", 16, 1, 400, 2, {{"size", 16}, {"width", 400}, {"pixelRatio", 2}}},
        {"an unbounded row asks for 320",
         16,
         1,
         {},
         1,
         {{"size", 16}, {"width", 320}, {"pixelRatio", 1}}},
        {"a large text scale stops at 96",
         16,
         7.5,
         300,
         1,
         {{"size", 96}, {"width", 300}, {"pixelRatio", 1}}},
        {"a ratio of 0.5 asks for 1",
         4,
         1,
         900,
         0.5,
         {{"size", 8}, {"width", 800}, {"pixelRatio", 1}}},
        {"a ratio of 5 asks for 4", 16, 1, 0, 5, {{"size", 16}, {"width", 1}, {"pixelRatio", 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject expected = c.expected;
        expected.insert("fontFamily", "goudy");
        expected.insert("color", qint64(0xFF1B2A40));
        EXPECT_EQ(TypefacePreview::request("goudy", c.size, c.scale, c.width, c.ratio, ink),
                  expected);
    }
}

TEST(TypefacePreviewTest, OnlyAWellFormedReplyBecomesAPreview)
{
    const QString png = pngBase64(4, 2);
    struct Case
    {
        const char *what;
        QJsonObject reply;
    };
    const Case refused[] = {
        {"too wide", {{"png", png}, {"width", 801}, {"height", 20}}},
        {"no height", {{"png", png}, {"width", 80}, {"height", 0}}},
        {"too tall", {{"png", png}, {"width", 80}, {"height", 513}}},
        {"an empty image", {{"png", ""}, {"width", 80}, {"height", 20}}},
        {"an image text too long",
         {{"png", QString(1'000'001, 'A')}, {"width", 80}, {"height", 20}}},
        {"not base64", {{"png", "@@@@"}, {"width", 80}, {"height", 20}}},
        {"a width that is text", {{"png", png}, {"width", "80"}, {"height", 20}}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(TypefacePreview::checked(c.reply, 2).has_value());
    }
    const auto preview =
        TypefacePreview::checked({{"png", png}, {"width", 80.5}, {"height", 20}}, 2);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->png, QByteArray::fromBase64(png.toLatin1()));
    EXPECT_EQ(preview->cost, preview->png.size() + qint64(std::ceil(80.5 * 20 * 2 * 2 * 4)));
    // A text exactly at the bound is taken (it need not decode to be counted here).
    EXPECT_TRUE(TypefacePreview::checked(
        {{"png", QString(1'000'000, 'A')}, {"width", 800}, {"height", 512}}, 1));
}

TEST(TypefacePreviewTest, TheCacheKeepsTheMostRecentWithinCountAndCost)
{
    TypefacePreviewCache cache;
    QStringList evicted;
    cache.evicted = [&](const QString &key) { evicted.append(key); };
    for (int i = 0; i < 48; ++i)
        cache.insert(QString::number(i), imageOfCost(100));
    EXPECT_TRUE(cache.find("0").has_value()) << "shown again: now the most recent";
    cache.insert("48", imageOfCost(100));
    EXPECT_EQ(evicted, QStringList{"1"}) << "the 49th drops the least recently shown";
    EXPECT_EQ(cache.keys().size(), 48);
    EXPECT_EQ(cache.keys().last(), "48");

    evicted.clear();
    cache.insert("big", imageOfCost(7'999'000));
    EXPECT_LE(cache.totalCost(), TypefacePreviewCache::kMaxCost);
    // 48 × 100 + 7,999,000 is 3,800 over the bound: the 38 oldest go.
    EXPECT_EQ(evicted.size(), 38) << evicted.join(',').toStdString();
    EXPECT_TRUE(cache.find("big").has_value());
    cache.insert("huge", imageOfCost(9'000'000));
    EXPECT_FALSE(cache.find("huge").has_value()) << "a preview over the whole bound is not kept";
}

TEST_F(TypefaceListTest, ListsTheTypefacesTheRuntimeHasWithTheCurrentOneChecked)
{
    open();
    EXPECT_EQ(rowNames(),
              QStringList({"typeface-vollkorn", "typeface-lora", "typeface-sans", "typeface-roboto",
                           "typeface-literata", "typeface-merriweather", "typeface-goudy",
                           "typeface-import"}));
    auto *lora = visible("typeface-lora");
    ASSERT_TRUE(lora);
    EXPECT_TRUE(lora->findChild<QLabel *>("typeface-check"));
    EXPECT_FALSE(visible("typeface-vollkorn")->findChild<QLabel *>("typeface-check"));

    // Each preview is the runtime's image at the row's width and the window's ratio.
    ASSERT_TRUE(waitUntil([&] {
        for (auto *preview : app->findChildren<TypefacePreview *>()) {
            if (preview->isVisibleTo(app.get()) && !preview->showsImage())
                return false;
        }
        return true;
    }));
    const int asked = transport->count("app.font.preview");
    EXPECT_EQ(asked, 7);
    const QJsonObject request = argsOf(transport->last("app.font.preview"));
    // The size of the row's text, at the window's text scale.
    EXPECT_EQ(request.value("size").toDouble(),
              visible<TypefacePreview>("typeface-preview")->fontInfo().pixelSize());
    EXPECT_EQ(request.value("width").toDouble(), 448 - 2 * 16 - 12 - 18);

    // Open again: drawn from the controller's cache without asking the runtime.
    showOverlays({"settings"});
    showOverlays({"settings", "font"});
    drainEvents();
    for (auto *preview : app->findChildren<TypefacePreview *>()) {
        if (preview->isVisibleTo(app.get())) {
            EXPECT_TRUE(preview->showsImage());
        }
    }
    EXPECT_EQ(transport->count("app.font.preview"), asked);
}

TEST_F(TypefaceListTest, HelveticaAndImportedFontsShowWhenTheRuntimeHasThem)
{
    controller->appSettings =
        QJsonObject{{"importedFonts",
                     QJsonArray{QJsonObject{{"id", "imported:abc"},
                                            {"name", "<b>Brush</b>"},
                                            {"faces", QJsonArray{QJsonObject{{"hash", "aa"}}}}}}}};
    open({{"helveticaAvailable", true}, {"fontStatus", QJsonObject{{"error", "Font gone."}}}});
    const QStringList names = rowNames();
    EXPECT_EQ(names.size(), 10);
    EXPECT_TRUE(names.contains("typeface-helvetica"));
    EXPECT_EQ(names.at(8), "typeface-imported-0");
    auto *imported = visible<TypefacePreview>("typeface-preview");
    ASSERT_TRUE(imported);
    auto *error = visible<QLabel>("typeface-error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "Font gone.");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    for (auto *preview : app->findChildren<TypefacePreview *>())
        EXPECT_EQ(preview->textFormat(), Qt::PlainText);
}

TEST_F(TypefaceListTest, ATapChoosesTheTypefaceAndNoRowTakesTapsWhileOneIsApplied)
{
    open();
    transport->hold("preferences.set");
    QTest::mouseClick(visible("typeface-goudy"), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return transport->count("preferences.set") == 1; }));
    EXPECT_EQ(argsOf(transport->last("preferences.set")),
              QJsonObject({{"preferences", QJsonObject{{"fontFamily", "goudy"}}}}));
    drainEvents();
    ASSERT_TRUE(controller->applyingFont);
    EXPECT_TRUE(visible("typeface-progress"));
    QTest::mouseClick(visible("typeface-roboto"), Qt::LeftButton, {}, QPoint(4, 4));
    drainEvents();
    EXPECT_EQ(transport->count("preferences.set"), 1);
    transport->replyTo("preferences.set", QJsonObject{});
    ASSERT_TRUE(waitUntil([&] { return !controller->applyingFont; }));
    drainEvents();
    EXPECT_EQ(controller->current().overlays, QStringList{"settings"});
}
