#include "study/highlight_category.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace study;

namespace {

QJsonArray parseArray(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(HighlightCategory, FiveCategoriesInFixedOrder)
{
    const QStringList order{"Yellows", "Greens", "Blues", "Oranges", "Pinks"};
    EXPECT_EQ(highlightCategories(), order);
    QStringList colorOrder, keyOrder, keys;
    for (const auto &[name, color] : highlightColors())
        colorOrder.append(name);
    for (const auto &[name, key] : highlightColorKeys()) {
        keyOrder.append(name);
        keys.append(key);
    }
    EXPECT_EQ(colorOrder, order);
    EXPECT_EQ(keyOrder, order);
    EXPECT_EQ(keys, (QStringList{"yellows", "greens", "blues", "oranges", "pinks"}));
    EXPECT_EQ(kDefaultHighlightCategory, "Yellows");
}

TEST(HighlightCategory, ColoursKeysLabelsAndCheckMarks)
{
    struct Case
    {
        const char *name;
        quint32 color;
        const char *key;
        const char *singular;
        double luminance;
        Qt::GlobalColor mark;
    };
    const Case cases[] = {
        {"Yellows", 0xFFCFAA2C, "yellows", "Yellow", 0.422, Qt::black},
        {"Greens", 0xFF6F9B68, "greens", "Green", 0.278, Qt::white},
        {"Blues", 0xFF6D9FC9, "blues", "Blue", 0.323, Qt::white},
        {"Oranges", 0xFFDD8A3D, "oranges", "Orange", 0.339, Qt::white},
        {"Pinks", 0xFFD77B92, "pinks", "Pink", 0.307, Qt::white},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlightColor(c.name), QColor::fromRgba(c.color));
        EXPECT_EQ(highlightColorKey(c.name), QString(c.key));
        EXPECT_EQ(highlightSingularLabel(c.name), c.singular);
        EXPECT_NEAR(relativeLuminance(QColor::fromRgba(c.color)), c.luminance, 0.001);
        EXPECT_EQ(checkMarkColor(QColor::fromRgba(c.color)), QColor(c.mark));
    }
    for (const char *outside : {"yellows", "Purples", "", "Yellow"}) {
        EXPECT_FALSE(highlightColor(outside).has_value()) << outside;
        EXPECT_FALSE(highlightColorKey(outside).has_value()) << outside;
    }
}

TEST(HighlightCategory, AnnotationDefaults)
{
    EXPECT_EQ(annotationCategory(parseObject(R"({"id":"a"})")), "Yellows");
    EXPECT_EQ(annotationCategory(parseObject(R"({"category":null})")), "Yellows");
    EXPECT_EQ(annotationCategory(parseObject(R"({"category":"Pinks"})")), "Pinks");
    EXPECT_EQ(annotationNote(parseObject(R"({"id":"a"})")), "");
    EXPECT_EQ(annotationNote(parseObject(R"({"note":"why"})")), "why");
}

TEST(HighlightCategory, AnnotationChanges)
{
    const QJsonArray loaded = parseArray(
        R"([{"id":"a","n":1},{"id":"b","n":2},{"id":"a","n":3},{"id":"c","keep":{"x":1}}])");

    const QJsonArray deleted =
        applyAnnotationChange(loaded, parseObject(R"({"type":"delete","annotationId":"a"})"));
    EXPECT_EQ(deleted, parseArray(R"([{"id":"b","n":2},{"id":"c","keep":{"x":1}}])"));

    const QJsonArray replaced = applyAnnotationChange(
        loaded, parseObject(R"({"type":"upsert","annotation":{"id":"b","n":9,"extra":true}})"));
    EXPECT_EQ(replaced.at(1).toObject(), parseObject(R"({"id":"b","n":9,"extra":true})"));
    EXPECT_EQ(replaced.size(), loaded.size());

    const QJsonArray appended = applyAnnotationChange(
        loaded, parseObject(R"({"type":"upsert","annotation":{"id":"new"}})"));
    EXPECT_EQ(appended.size(), loaded.size() + 1);
    EXPECT_EQ(appended.last().toObject().value("id"), "new");

    for (const char *bad : {R"({"type":"upsert"})", R"({"type":"upsert","annotation":{"n":1}})",
                            R"({"type":"delete"})", R"({"type":"delete","annotationId":7})",
                            R"({"type":"move"})", R"({})"})
        EXPECT_THROW(applyAnnotationChange(loaded, parseObject(bad)), std::invalid_argument) << bad;
}
