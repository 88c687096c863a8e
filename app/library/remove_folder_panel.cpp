#include "library/remove_folder_panel.h"

#include "core/bidi_text.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/theme_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {

namespace {

QLabel *wrapped(const QString &text, const TessikTheme &theme)
{
    QLabel *label = plainLabel(text);
    label->setWordWrap(true);
    applyTextStyle(label, TextRole::BodyMedium, theme);
    return label;
}

// Cancel and the filled confirming button at the end of a row.
QHBoxLayout *endRow(QPushButton *cancel, QPushButton *confirm)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}

QString textOf(const std::optional<QJsonObject> &map, const char *key, const QString &fallback)
{
    const QString value = map ? map->value(QLatin1String(key)).toString() : QString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

RemoveFolderPanel::RemoveFolderPanel(app::HalvoController &controller, const TessikTheme &theme,
                                     QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

QCoro::Task<> RemoveFolderPanel::confirm()
{
    if (busy_ || !controller_.folderToRemove)
        co_return;
    QPointer<RemoveFolderPanel> alive(this);
    app::HalvoController &controller = controller_;
    busy_ = true;
    errorText_.reset();
    redraw();
    bool failed = false;
    try {
        QCoro::Task<QJsonObject> removing = controller.appRequest(
            QStringLiteral("app.folders.remove"),
            QJsonObject{{"id", controller.folderToRemove->value(QLatin1String("id"))},
                        {"deleteReadingData", deleteReadingData_}});
        co_await removing;
        QCoro::Task<> refreshing = controller.refreshLibrary();
        co_await refreshing;
    } catch (...) {
        failed = true;
    }
    if (!alive)
        co_return;
    busy_ = false;
    if (failed) {
        errorText_ = kFailed;
        redraw();
        co_return;
    }
    if (controller.current().topOverlay() == QLatin1String("remove-folder")) {
        QCoro::Task<bool> leaving = controller.back();
        co_await leaving;
    }
}

void RemoveFolderPanel::build(QVBoxLayout *column)
{
    const QString name = textOf(controller_.folderToRemove, "name", QStringLiteral("this folder"));
    column->addWidget(wrapped(QStringLiteral("Remove ") + app::isolated(name) +
                                  QStringLiteral(" from the library? Source book files are kept."),
                              theme_));
    column->addSpacing(12);
    auto *box = new QCheckBox(QStringLiteral("Also delete reading data for books in this folder"));
    box->setObjectName(QStringLiteral("remove-folder-delete-data"));
    box->setChecked(deleteReadingData_);
    box->setEnabled(!busy_);
    connect(box, &QCheckBox::toggled, this, [this](bool on) { deleteReadingData_ = on; });
    column->addWidget(box);
    if (errorText_) {
        QLabel *error = wrapped(*errorText_, theme_);
        error->setObjectName(QStringLiteral("remove-folder-error"));
        column->addWidget(error);
    }
    column->addSpacing(20);
    QPushButton *cancel = panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("remove-folder-cancel"));
    cancel->setEnabled(!busy_);
    connect(cancel, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    QPushButton *remove = panelButton(QStringLiteral("Remove folder"), QStringLiteral("filled"));
    remove->setObjectName(QStringLiteral("remove-folder-confirm"));
    remove->setEnabled(!busy_);
    connect(remove, &QPushButton::clicked, this, [this] { startAction(controller_, confirm()); });
    column->addLayout(endRow(cancel, remove));
}

ImportReplacementPanel::ImportReplacementPanel(app::HalvoController &controller,
                                               const TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    redraw();
}

void ImportReplacementPanel::build(QVBoxLayout *column)
{
    const QString title =
        textOf(controller_.importReplacement, "title", QStringLiteral("this book"));
    column->addWidget(wrapped(QStringLiteral("Replace the existing edition of ") +
                                  app::isolated(title) +
                                  QStringLiteral("? Existing notes and reading data are "
                                                 "preserved by the import service."),
                              theme_));
    column->addSpacing(16);
    QPushButton *cancel = panelButton(QStringLiteral("Cancel"), QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("import-replacement-cancel"));
    cancel->setEnabled(!controller_.mutating);
    connect(cancel, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.back()); });
    QPushButton *replace = panelButton(QStringLiteral("Replace book"), QStringLiteral("filled"));
    replace->setObjectName(QStringLiteral("import-replacement-confirm"));
    replace->setEnabled(!controller_.mutating);
    connect(replace, &QPushButton::clicked, this,
            [&controller = controller_] { startAction(controller, controller.importBook(true)); });
    column->addLayout(endRow(cancel, replace));
}

} // namespace shell
