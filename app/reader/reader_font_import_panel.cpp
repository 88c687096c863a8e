#include "reader/reader_font_import_panel.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "core/json_values.h"
#include "ui/panel_rows.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace reader {

namespace {

QString faceText(const QJsonObject &face)
{
    const QJsonValue weight = face.value(QLatin1String("weight"));
    const QString weightText =
        weight.isDouble() ? QString::number(weight.toDouble()) : weight.toString();
    return face.value(QLatin1String("style")).toString() + QStringLiteral(" (") + weightText +
           QLatin1Char(')');
}

} // namespace

QString ReaderFontImportPanel::facesText(const QJsonObject &family)
{
    QStringList faces;
    for (const QJsonValue &face : family.value(QLatin1String("faces")).toArray())
        faces.append(faceText(face.toObject()));
    return faces.join(QStringLiteral(", "));
}

ReaderFontImportPanel::ReaderFontImportPanel(app::HalvoController &controller,
                                             const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("reader-font-import"));
    redraw();
}

QLabel *ReaderFontImportPanel::plainText(const QString &key, const QString &text,
                                         int verticalPadding)
{
    auto *label = new QLabel(text);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    shell::applyTextStyle(label, shell::TextRole::BodyMedium, theme_);
    return label;
}

QWidget *ReaderFontImportPanel::titledRow(const QString &key, const QString &title,
                                          const QString &subtitle)
{
    auto *row = new QWidget;
    row->setObjectName(key);
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 6, 0, 6);
    lines->setSpacing(2);
    QLabel *titleLabel = plainText(key + QStringLiteral("-title"), title, 0);
    shell::applyTextStyle(titleLabel, shell::TextRole::TitleMedium, theme_);
    lines->addWidget(titleLabel);
    QLabel *subtitleLabel = plainText(key + QStringLiteral("-subtitle"), subtitle, 0);
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    muted.color = theme_.scheme.onSurfaceVariant;
    shell::applyTextStyle(subtitleLabel, muted, theme_);
    lines->addWidget(subtitleLabel);
    return row;
}

void ReaderFontImportPanel::build(QVBoxLayout *column)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    const QJsonObject selection = controller_.pendingFontSelection.value_or(QJsonObject());
    const bool validated = app::isTrue(selection, "validated");
    const bool saved = app::isTrue(selection, "needsApplication");
    const bool busy = controller_.applyingFont;
    const QJsonValue file = selection.value(QLatin1String("file"));
    if (file.isObject()) {
        const QString state = saved       ? QStringLiteral("Saved")
                              : validated ? QStringLiteral("Ready to import")
                                          : QStringLiteral("Selected for import");
        layout->addWidget(titledRow(QStringLiteral("font-import-file"),
                                    file.toObject().value(QLatin1String("name")).toString(),
                                    state));
    } else {
        layout->addWidget(plainText(QStringLiteral("font-import-empty"),
                                    QStringLiteral("Choose a TTF or OTF font file to continue."),
                                    0));
    }
    const QJsonArray families = selection.value(QLatin1String("families")).toArray();
    for (qsizetype i = 0; i < families.size(); ++i) {
        const QJsonObject family = families.at(i).toObject();
        layout->addWidget(titledRow(QStringLiteral("font-import-family-%1").arg(i),
                                    family.value(QLatin1String("name")).toString(),
                                    facesText(family)));
    }
    const QJsonArray issues = selection.value(QLatin1String("issues")).toArray();
    for (qsizetype i = 0; i < issues.size(); ++i)
        layout->addWidget(
            plainText(QStringLiteral("font-import-issue-%1").arg(i), issues.at(i).toString(), 4));
    if (controller_.fontSelectionError)
        layout->addWidget(
            plainText(QStringLiteral("font-import-error"), *controller_.fontSelectionError, 8));
    if (busy) {
        auto *ring = new QProgressBar;
        ring->setObjectName(QStringLiteral("font-import-progress"));
        ring->setRange(0, 0);
        ring->setTextVisible(false);
        ring->setFixedSize(48, 4);
        layout->addSpacing(12);
        layout->addWidget(ring, 0, Qt::AlignHCenter);
        layout->addSpacing(12);
    }
    if (!saved) {
        layout->addSpacing(12);
        if (!validated) {
            QPushButton *choose = shell::panelButton(QString::fromUtf8("Choose font files\u2026"),
                                                     QStringLiteral("outlined"));
            choose->setObjectName(QStringLiteral("font-import-choose"));
            choose->setEnabled(!busy);
            connect(choose, &QPushButton::clicked, this,
                    [this] { shell::startAction(controller_, controller_.pickFont()); });
            layout->addWidget(choose);
        }
        if (app::isTrue(selection, "folderAvailable")) {
            layout->addSpacing(8);
            QPushButton *folder =
                shell::panelButton(QString::fromUtf8("Find other styles in this folder\u2026"),
                                   QStringLiteral("outlined"));
            folder->setObjectName(QStringLiteral("font-import-folder"));
            folder->setEnabled(!busy);
            connect(folder, &QPushButton::clicked, this,
                    [this] { shell::startAction(controller_, controller_.pickFont(true)); });
            layout->addWidget(folder);
        }
    }
    layout->addSpacing(20);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton *cancel = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("font-import-cancel"));
    connect(cancel, &QPushButton::clicked, this,
            [this] { shell::startAction(controller_, controller_.back()); });
    buttons->addWidget(cancel);
    if (validated) {
        QPushButton *import =
            shell::panelButton(saved ? QStringLiteral("Use font") : QStringLiteral("Import"),
                               QStringLiteral("filled"));
        import->setObjectName(QStringLiteral("font-import-import"));
        import->setEnabled(!busy);
        connect(import, &QPushButton::clicked, this,
                [this] { shell::startAction(controller_, controller_.saveFontSelection()); });
        buttons->addWidget(import);
    }
    layout->addLayout(buttons);
    column->addWidget(content);
}

} // namespace reader
