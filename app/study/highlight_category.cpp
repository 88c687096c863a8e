#include "study/highlight_category.h"

#include <cmath>
#include <stdexcept>

namespace study {

namespace {

QString annotationId(const QJsonValue &annotation)
{
    return annotation.toObject().value(QLatin1String("id")).toString();
}

double linearised(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

const QList<HighlightCategory> &highlightCategories()
{
    static const QList<HighlightCategory> categories{
        QStringLiteral("Yellows"), QStringLiteral("Greens"), QStringLiteral("Blues"),
        QStringLiteral("Oranges"), QStringLiteral("Pinks")};
    return categories;
}

const QList<std::pair<HighlightCategory, QColor>> &highlightColors()
{
    static const QList<std::pair<HighlightCategory, QColor>> colors{
        {QStringLiteral("Yellows"), QColor::fromRgba(0xFFCFAA2C)},
        {QStringLiteral("Greens"), QColor::fromRgba(0xFF6F9B68)},
        {QStringLiteral("Blues"), QColor::fromRgba(0xFF6D9FC9)},
        {QStringLiteral("Oranges"), QColor::fromRgba(0xFFDD8A3D)},
        {QStringLiteral("Pinks"), QColor::fromRgba(0xFFD77B92)}};
    return colors;
}

const QList<std::pair<HighlightCategory, QString>> &highlightColorKeys()
{
    static const QList<std::pair<HighlightCategory, QString>> keys{
        {QStringLiteral("Yellows"), QStringLiteral("yellows")},
        {QStringLiteral("Greens"), QStringLiteral("greens")},
        {QStringLiteral("Blues"), QStringLiteral("blues")},
        {QStringLiteral("Oranges"), QStringLiteral("oranges")},
        {QStringLiteral("Pinks"), QStringLiteral("pinks")}};
    return keys;
}

std::optional<QColor> highlightColor(const QString &category)
{
    for (const auto &[name, color] : highlightColors())
        if (name == category)
            return color;
    return std::nullopt;
}

std::optional<QString> highlightColorKey(const QString &category)
{
    for (const auto &[name, key] : highlightColorKeys())
        if (name == category)
            return key;
    return std::nullopt;
}

QString highlightSingularLabel(const HighlightCategory &category)
{
    return category.isEmpty() ? category : category.chopped(1);
}

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linearised(rgb.redF()) + 0.7152 * linearised(rgb.greenF()) +
           0.0722 * linearised(rgb.blueF());
}

QColor checkMarkColor(const QColor &fill)
{
    return relativeLuminance(fill) > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
}

HighlightCategory annotationCategory(const QJsonObject &annotation)
{
    const QJsonValue category = annotation.value(QLatin1String("category"));
    return category.isString() ? category.toString() : kDefaultHighlightCategory;
}

QString annotationNote(const QJsonObject &annotation)
{
    return annotation.value(QLatin1String("note")).toString();
}

QJsonArray applyAnnotationChange(const QJsonArray &annotations, const QJsonObject &change)
{
    const QString type = change.value(QLatin1String("type")).toString();
    if (type == QLatin1String("delete")) {
        const QJsonValue id = change.value(QLatin1String("annotationId"));
        if (!id.isString())
            throw std::invalid_argument("annotation delete without an annotationId");
        QJsonArray kept;
        for (const QJsonValue &annotation : annotations)
            if (annotationId(annotation) != id.toString())
                kept.append(annotation);
        return kept;
    }
    if (type == QLatin1String("upsert")) {
        const QJsonValue annotation = change.value(QLatin1String("annotation"));
        if (!annotation.isObject() || !annotation.toObject().value(QLatin1String("id")).isString())
            throw std::invalid_argument("annotation upsert without an annotation id");
        QJsonArray result = annotations;
        for (qsizetype i = 0; i < result.size(); ++i) {
            if (annotationId(result.at(i)) == annotationId(annotation)) {
                result.replace(i, annotation);
                return result;
            }
        }
        result.append(annotation);
        return result;
    }
    throw std::invalid_argument("unknown annotation change type");
}

} // namespace study
