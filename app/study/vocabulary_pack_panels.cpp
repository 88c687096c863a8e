#include "study/vocabulary_pack_panels.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "study/study_labels.h"
#include "ui/panel_rows.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace study {

using shell::startAction;

namespace {

QProgressBar *busyBar(const QString &key)
{
    auto *bar = new QProgressBar;
    bar->setObjectName(key);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QLabel *errorLabel(const QString &text, const QString &key, const shell::TessikTheme &theme)
{
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.color = theme.scheme.error;
    return styledLabel(text, style, theme, key);
}

QPushButton *actionButton(const QString &text, const QString &variant, const QString &key,
                          bool enabled)
{
    QPushButton *button = shell::panelButton(text, variant);
    button->setObjectName(key);
    button->setEnabled(enabled);
    return button;
}

QString jobState(const std::optional<QJsonObject> &job)
{
    return job ? job->value(QLatin1String("state")).toString() : QString();
}

} // namespace

QString packErrorMessage(const QString &code)
{
    static const QHash<QString, QString> messages{
        {"unreadable-source",
         QString::fromUtf8(
             "The book\u2019s text could not be read. Scanned PDFs need text first.")},
        {"unsupported-format", "This book format cannot be used for a pack."},
        {"source-too-large", "This book is too large for a generated pack."},
        {"invalid-model-output", "The AI returned output that could not be used."},
        {"invalid-pack", "The generated pack did not pass validation."},
        {"budget-exceeded", "This book has used its generation budget."},
        {"paid-work-disabled", "AI generation is turned off right now."},
        {"deadline-exceeded", "Generation waited too long to start."},
    };
    return messages.value(
        code, QStringLiteral("Generation stopped unexpectedly. Your saved pack is unchanged."));
}

QString cloudPackStatus(const std::optional<QJsonObject> &job, const QJsonObject &appSettings)
{
    const QString state = jobState(job);
    if (!job) {
        const QString code = appSettings.value(QLatin1String("translationLanguage")).toString();
        QString language = QStringLiteral("your translation language");
        for (const QJsonValue &entry : appSettings.value(QLatin1String("languages")).toArray())
            if (entry.toObject().value(QLatin1String("code")).toString() == code)
                language = entry.toObject().value(QLatin1String("name")).toString();
        return QString::fromUtf8("Generate a pack for this book in %1. The book must be in your "
                                 "cloud library. Its text is sent to Tessik Reader AI and the "
                                 "pack counts against your account\u2019s allowance.")
            .arg(language);
    }
    if (state == QLatin1String("queued"))
        return QStringLiteral("Waiting to start generating the pack…");
    if (state == QLatin1String("running"))
        return job->value(QLatin1String("cancelRequested")).toBool()
                   ? QStringLiteral("Stopping generation…")
                   : QStringLiteral("Generating the pack. You can close this and come back later.");
    if (state == QLatin1String("completed"))
        return QStringLiteral("A generated pack is ready (%1 terms).")
            .arg(job->value(QLatin1String("result"))
                     .toObject()
                     .value(QLatin1String("entries"))
                     .toInteger());
    if (state == QLatin1String("completed-with-no-terms"))
        return QStringLiteral("No vocabulary qualified in this book.");
    if (state == QLatin1String("cancelled"))
        return QStringLiteral("Generation was cancelled.");
    return packErrorMessage(
        job->value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString());
}

VocabularyPackPanel::VocabularyPackPanel(app::HalvoController &controller,
                                         const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("vocabulary-pack-panel"));
    redraw();
}

void VocabularyPackPanel::build(QVBoxLayout *column)
{
    column->setSpacing(12);
    const bool busy = controller_.packPanelBusy;
    const std::optional<QJsonObject> &pack = controller_.vocabularyPack;
    const shell::TextStyle body = shell::textStyle(theme_, shell::TextRole::BodyMedium);
    if (pack) {
        shell::TextStyle name = body;
        name.weight = 600;
        column->addWidget(styledLabel(pack->value(QLatin1String("bookName")).toString(), name,
                                      theme_, QStringLiteral("vocabulary-pack-name")));
        const QJsonValue revision = pack->value(QLatin1String("revision"));
        // Revisions are often dates (20240517): written out whole, never in exponent form.
        const QString revisionText =
            revision.isDouble()
                ? QString::number(revision.toDouble(), 'f', QLocale::FloatingPointShortest)
                : revision.toString();
        column->addWidget(styledLabel(QStringLiteral("Revision ") + revisionText, body, theme_,
                                      QStringLiteral("vocabulary-pack-revision")));
    } else if (!busy && !controller_.packPanelError) {
        column->addWidget(styledLabel(QStringLiteral("No vocabulary pack imported."), body, theme_,
                                      QStringLiteral("vocabulary-pack-none")));
    }
    if (busy)
        column->addWidget(busyBar(QStringLiteral("vocabulary-pack-busy")));
    if (controller_.packPanelError) {
        column->addWidget(errorLabel(*controller_.packPanelError,
                                     QStringLiteral("vocabulary-pack-error"), theme_));
        QPushButton *retry = actionButton(QStringLiteral("Retry"), QStringLiteral("text"),
                                          QStringLiteral("vocabulary-pack-retry"), !busy);
        connect(retry, &QPushButton::clicked, this, [&controller = controller_] {
            startAction(controller, controller.vocabularyPackAction(QStringLiteral("get")));
        });
        column->addWidget(retry, 0, Qt::AlignLeft);
    }
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPushButton *import =
        actionButton(pack ? QStringLiteral("Import another pack") : QStringLiteral("Import pack"),
                     QStringLiteral("filled"), QStringLiteral("vocabulary-pack-import"), !busy);
    connect(import, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, controller.vocabularyPackAction(QStringLiteral("pick")));
    });
    row->addWidget(import);
    if (pack) {
        QPushButton *remove =
            actionButton(QStringLiteral("Remove pack"), QStringLiteral("outlined"),
                         QStringLiteral("vocabulary-pack-remove"), !busy);
        connect(remove, &QPushButton::clicked, this, [&controller = controller_] {
            startAction(controller, controller.overlay(QStringLiteral("vocabulary-pack-remove")));
        });
        row->addWidget(remove);
    }
    row->addStretch(1);
    column->addWidget(buttons);
    if (controller_.hasAccount)
        column->addWidget(new CloudPackSection(controller_, theme_));
}

VocabularyPackRemovePanel::VocabularyPackRemovePanel(app::HalvoController &controller,
                                                     const shell::TessikTheme &theme,
                                                     QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("vocabulary-pack-remove-panel"));
    redraw();
}

void VocabularyPackRemovePanel::build(QVBoxLayout *column)
{
    column->setSpacing(12);
    const bool busy = controller_.packPanelBusy;
    column->addWidget(styledLabel(QStringLiteral("Remove this vocabulary pack? Your saved "
                                                 "highlights, definitions and notes will be kept."),
                                  shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_,
                                  QStringLiteral("vocabulary-pack-remove-question")));
    if (controller_.packPanelError)
        column->addWidget(errorLabel(*controller_.packPanelError,
                                     QStringLiteral("vocabulary-pack-remove-error"), theme_));
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    QPushButton *cancel = actionButton(QStringLiteral("Cancel"), QStringLiteral("text"),
                                       QStringLiteral("vocabulary-pack-remove-cancel"), !busy);
    connect(cancel, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    row->addWidget(cancel);
    QPushButton *remove = actionButton(QStringLiteral("Remove"), QStringLiteral("filled"),
                                       QStringLiteral("vocabulary-pack-remove-confirm"), !busy);
    connect(remove, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, controller.vocabularyPackAction(QStringLiteral("remove")));
    });
    row->addWidget(remove);
    column->addWidget(buttons);
}

CloudPackSection::CloudPackSection(app::HalvoController &controller,
                                   const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("cloud-pack-section"));
    redraw();
}

void CloudPackSection::build(QVBoxLayout *column)
{
    column->setSpacing(12);
    const std::optional<QJsonObject> &job = controller_.packJob;
    const QString state = jobState(job);
    const bool busy = controller_.packBusy || controller_.packPanelBusy;
    column->addWidget(styledLabel(QStringLiteral("Generate with AI"),
                                  shell::textStyle(theme_, shell::TextRole::TitleMedium), theme_));
    column->addWidget(styledLabel(cloudPackStatus(job, controller_.appSettings),
                                  shell::textStyle(theme_, shell::TextRole::BodyMedium), theme_,
                                  QStringLiteral("cloud-pack-status")));
    const bool running = state == QLatin1String("queued") || state == QLatin1String("running");
    if (running || controller_.packBusy)
        column->addWidget(busyBar(QStringLiteral("cloud-pack-busy")));
    if (controller_.packError)
        column->addWidget(
            errorLabel(*controller_.packError, QStringLiteral("cloud-pack-error"), theme_));
    QString text;
    QString action;
    bool enabled = !busy;
    if (!job) {
        text = QStringLiteral("Generate pack");
        action = QStringLiteral("create");
    } else if (running) {
        text = QStringLiteral("Cancel generation");
        action = QStringLiteral("cancel");
        enabled = enabled && !job->value(QLatin1String("cancelRequested")).toBool();
    } else if (state == QLatin1String("completed")) {
        text = controller_.vocabularyPack ? QStringLiteral("Replace with generated pack")
                                          : QStringLiteral("Import generated pack");
        action = QStringLiteral("import");
    } else if ((state == QLatin1String("failed") || state == QLatin1String("cancelled")) &&
               job->value(QLatin1String("retriesRemaining")).toInteger() > 0) {
        text = QStringLiteral("Retry generation");
        action = QStringLiteral("retry");
    }
    if (text.isEmpty())
        return;
    QPushButton *button = actionButton(text, QStringLiteral("filled"),
                                       QStringLiteral("cloud-pack-") + action, enabled);
    connect(button, &QPushButton::clicked, this, [&controller = controller_, action] {
        startAction(controller, controller.cloudPackAction(action));
    });
    column->addWidget(button, 0, Qt::AlignLeft);
}

} // namespace study
