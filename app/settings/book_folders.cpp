#include "settings/book_folders.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/icon_button.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace shell {

namespace {

const QString kRemoveFolder = QStringLiteral("remove-folder");

QLabel *text(const QString &content, TextRole role, const TessikTheme &theme, QColor color = {})
{
    QLabel *label = plainLabel(content);
    label->setWordWrap(true);
    TextStyle style = textStyle(theme, role);
    if (color.isValid())
        style.color = color;
    applyTextStyle(label, style, theme);
    return label;
}

} // namespace

BookFolders::BookFolders(app::HalvoController &controller, QObject *parent)
    : QObject(parent)
    , controller_(controller)
{
    connect(&controller_, &app::HalvoController::changed, this, &BookFolders::changed);
    startAction(controller_, load());
}

QCoro::Task<> BookFolders::load(bool pick)
{
    QPointer<BookFolders> alive(this);
    loading = true;
    errorText.reset();
    emit updated();
    app::HalvoController &controller = controller_;
    bool failed = false;
    try {
        QCoro::Task<QJsonObject> request = controller.appRequest(
            pick ? QStringLiteral("app.folders.pick") : QStringLiteral("app.folders.get"));
        const QJsonObject reply = co_await request;
        if (alive)
            folders = reply.value(QLatin1String("folders")).toArray();
        QCoro::Task<> refreshing = controller.refreshLibrary();
        co_await refreshing;
    } catch (...) {
        // The list shown before stays; the controller's own error is not this section's.
        failed = true;
    }
    if (!alive)
        co_return;
    if (failed)
        errorText = kFailed;
    loading = false;
    emit updated();
}

// The list is read again each time the removal panel closes, whether it removed the folder.
void BookFolders::changed()
{
    const bool open =
        !controller_.locations.isEmpty() && controller_.current().overlays.contains(kRemoveFolder);
    if (removeFolderOpen_ && !open)
        startAction(controller_, load());
    removeFolderOpen_ = open;
}

QWidget *BookFolders::row(const QJsonObject &folder, const TessikTheme &theme)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("book-folder-row"));
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(16);
    line->addWidget(new TessikIcon(QStringLiteral("Folder"), 24, theme.scheme.onSurfaceVariant));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString name = folder.value(QLatin1String("name")).toString();
    texts->addWidget(
        text(name.isEmpty() ? QStringLiteral("Book folder") : name, TextRole::BodyLarge, theme));
    const bool available = folder.value(QLatin1String("available")).toBool();
    QLabel *subtitle =
        text(available ? folder.value(QLatin1String("location")).toString()
                       : QStringLiteral("Folder access is unavailable. Choose this folder again "
                                        "to restore access."),
             TextRole::BodySmall, theme, theme.scheme.onSurfaceVariant);
    subtitle->setObjectName(QStringLiteral("book-folder-location"));
    texts->addWidget(subtitle);
    // Subfolders the latest scan passed by: their books are neither added nor marked missing.
    const QString notice = folder.value(QLatin1String("notice")).toString();
    if (available && !notice.isEmpty()) {
        QLabel *unread = text(notice, TextRole::BodySmall, theme, theme.scheme.error);
        unread->setObjectName(QStringLiteral("book-folder-notice"));
        texts->addWidget(unread);
    }
    line->addLayout(texts, 1);
    QToolButton *remove =
        iconButton(QStringLiteral("EllipsisVertical"), 20, QStringLiteral("Remove folder"),
                   theme.scheme.onSurfaceVariant);
    remove->setObjectName(QStringLiteral("book-folder-remove"));
    remove->setEnabled(!loading);
    connect(remove, &QToolButton::clicked, this, [this, folder] {
        controller_.folderToRemove = folder;
        startAction(controller_, controller_.overlay(kRemoveFolder));
    });
    line->addWidget(remove);
    return box;
}

QWidget *BookFolders::view(const TessikTheme &theme)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("book-folders"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (loading) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("book-folders-loading"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        column->addWidget(progress);
    }
    if (folders.isEmpty() && !loading) {
        column->addWidget(text(QStringLiteral("No book folders yet"), TextRole::BodyMedium, theme,
                               theme.scheme.onSurfaceVariant));
    }
    for (const QJsonValue &folder : folders)
        column->addWidget(row(folder.toObject(), theme));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *choose =
        panelButton(QStringLiteral("Choose a folder"), QStringLiteral("outlined"));
    choose->setObjectName(QStringLiteral("book-folders-choose"));
    choose->setEnabled(!loading);
    connect(choose, &QPushButton::clicked, this, [this] { startAction(controller_, load(true)); });
    buttons->addWidget(choose);
    QPushButton *refresh = panelButton(QStringLiteral("Refresh"), QStringLiteral("text"));
    refresh->setObjectName(QStringLiteral("book-folders-refresh"));
    refresh->setEnabled(!loading);
    connect(refresh, &QPushButton::clicked, this, [this] { startAction(controller_, load()); });
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    column->addLayout(buttons);
    if (errorText) {
        QLabel *error = text(*errorText, TextRole::BodySmall, theme, theme.scheme.error);
        error->setObjectName(QStringLiteral("book-folders-error"));
        column->addWidget(error);
    }
    return box;
}

} // namespace shell
