#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace study {

// One of the five colour names "Yellows" … "Pinks", compared exactly.
using HighlightCategory = QString;

inline const HighlightCategory kDefaultHighlightCategory = QStringLiteral("Yellows");

// The five categories in the order every picker, filter and count table lists them.
const QList<HighlightCategory> &highlightCategories();
// Category → colour and category → settings key, both iterated in the category order.
const QList<std::pair<HighlightCategory, QColor>> &highlightColors();
const QList<std::pair<HighlightCategory, QString>> &highlightColorKeys();

// None for a name outside the five.
std::optional<QColor> highlightColor(const QString &category);
std::optional<QString> highlightColorKey(const QString &category);
// "Yellows" → "Yellow".
QString highlightSingularLabel(const HighlightCategory &category);

// WCAG 2 relative luminance of an sRGB colour (0 … 1).
double relativeLuminance(const QColor &color);
// The colour of a mark drawn over a filled colour: black on bright colours, white otherwise.
QColor checkMarkColor(const QColor &fill);

// An annotation's category ("Yellows" when it has none) and note ("" when it has none).
HighlightCategory annotationCategory(const QJsonObject &annotation);
QString annotationNote(const QJsonObject &annotation);

// Applies an "upsert" or "delete" change to a loaded list of annotations: an upsert replaces the
// annotation with the same id or appends it; a delete removes every one with that id. A change
// of another shape is refused with std::invalid_argument.
QJsonArray applyAnnotationChange(const QJsonArray &annotations, const QJsonObject &change);

} // namespace study
