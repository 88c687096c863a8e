#include "reader/reader_typeface_list.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/typeface_preview.h"
#include "ui/capitalize.h"
#include "ui/fitting_scroll_area.h"
#include "ui/opening_ring.h"
#include "ui/panel_rows.h"
#include "ui/tap_row.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QVBoxLayout>

namespace reader {

namespace {

const QStringList kBuiltIn{QStringLiteral("vollkorn"),     QStringLiteral("lora"),
                           QStringLiteral("sans"),         QStringLiteral("roboto"),
                           QStringLiteral("helvetica"),    QStringLiteral("literata"),
                           QStringLiteral("merriweather"), QStringLiteral("goudy")};

// The room of a preview in its row of the 448-wide dialog: the row's margins and the check mark
// beside it taken off.
constexpr double kPreviewWidth = 448 - 2 * 16 - 12 - 18;

QString faceHashesOf(const QJsonObject &font)
{
    QJsonArray hashes;
    for (const QJsonValue &face : font.value(QLatin1String("faces")).toArray())
        hashes.append(face.toObject().value(QLatin1String("hash")));
    return QString::fromUtf8(QJsonDocument(hashes).toJson(QJsonDocument::Compact));
}

} // namespace

QStringList ReaderTypefaceList::builtInRows(const app::HalvoController &controller)
{
    QStringList rows = kBuiltIn;
    if (controller.readerState.value(QLatin1String("helveticaAvailable")) != QJsonValue(true))
        rows.removeAll(QStringLiteral("helvetica"));
    return rows;
}

ReaderTypefaceList::ReaderTypefaceList(app::HalvoController &controller,
                                       const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("reader-typefaces"));
    redraw();
}

void ReaderTypefaceList::build(QVBoxLayout *column)
{
    const QJsonValue family = controller_.preferences().value(QLatin1String("fontFamily"));
    for (const QString &id : builtInRows(controller_))
        column->addWidget(typefaceRow(QStringLiteral("typeface-") + id, id, shell::capitalize(id),
                                      QString(), family == QJsonValue(id)));
    column->addWidget(shell::panelDivider());
    const QJsonArray imported =
        controller_.appSettings.value(QLatin1String("importedFonts")).toArray();
    for (qsizetype i = 0; i < imported.size(); ++i) {
        const QJsonObject font = imported.at(i).toObject();
        const QString id = font.value(QLatin1String("id")).toString();
        column->addWidget(typefaceRow(QStringLiteral("typeface-imported-%1").arg(i), id,
                                      font.value(QLatin1String("name")).toString(),
                                      faceHashesOf(font), !id.isEmpty() && family == id));
    }
    const QJsonValue status = controller_.readerState.value(QLatin1String("fontStatus"))
                                  .toObject()
                                  .value(QLatin1String("error"));
    const std::optional<QString> error =
        controller_.fontError
            ? controller_.fontError
            : (status.isString() ? std::optional(status.toString()) : std::nullopt);
    if (error) {
        auto *label = new QLabel(*error);
        label->setObjectName(QStringLiteral("typeface-error"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setContentsMargins(16, 0, 16, 0);
        shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodyMedium);
        style.color = theme_.scheme.error;
        shell::applyTextStyle(label, style, theme_);
        column->addWidget(label);
    }
    column->addWidget(importRow());
}

QWidget *ReaderTypefaceList::typefaceRow(const QString &objectName, const QString &id,
                                         const QString &name, const QString &faceHashes,
                                         bool current)
{
    shell::TapRow::Action choose;
    if (!controller_.applyingFont) {
        choose = [&controller = controller_, id] {
            shell::startAction(controller, controller.selectReaderFont(id));
        };
    }
    auto *row = new shell::TapRow(choose);
    row->setObjectName(objectName);
    row->setAccessibleName(name);
    row->setCursor(choose ? Qt::PointingHandCursor : Qt::ArrowCursor);
    row->setMinimumHeight(44);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 6, 16, 6);
    line->setSpacing(12);
    auto *preview = new TypefacePreview(controller_, id, name, faceHashes, kPreviewWidth);
    shell::applyTextStyle(preview, shell::TextRole::BodyLarge, theme_);
    line->addWidget(preview, 0, Qt::AlignLeft | Qt::AlignVCenter);
    line->addStretch(1);
    if (current) {
        auto *check = new QLabel;
        check->setObjectName(QStringLiteral("typeface-check"));
        check->setPixmap(shell::TessikIcon::pixmap(QStringLiteral("Check"), 18,
                                                   theme_.scheme.onSurface, devicePixelRatioF()));
        line->addWidget(check);
    }
    return row;
}

QWidget *ReaderTypefaceList::importRow()
{
    shell::TapRow::Action pick;
    if (!controller_.applyingFont)
        pick = [&controller = controller_] {
            shell::startAction(controller, controller.pickFont());
        };
    auto *row = new shell::TapRow(pick);
    row->setObjectName(QStringLiteral("typeface-import"));
    row->setAccessibleName(QStringLiteral("Import font…"));
    row->setMinimumHeight(44);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 6, 16, 6);
    auto *label = new QLabel(QString::fromUtf8("Import font\u2026"));
    shell::applyTextStyle(label, shell::TextRole::BodyLarge, theme_);
    line->addWidget(label, 1);
    if (controller_.applyingFont) {
        // The ring that says a typeface is being applied: the one the book-opening bar shows.
        auto *ring = new shell::OpeningRing(theme_.scheme.onSurface, false);
        ring->setObjectName(QStringLiteral("typeface-progress"));
        line->addWidget(ring);
    }
    return row;
}

} // namespace reader
