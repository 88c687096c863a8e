#include "library/book_removal_options.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tap_row.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace library {

BookRemovalOptions::BookRemovalOptions(app::HalvoController &controller,
                                       const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("book-removal-options"));
    redraw();
}

std::optional<QString> BookRemovalOptions::guidance(const QJsonObject &book)
{
    const QJsonValue linked = book.value(QLatin1String("linked"));
    const QJsonValue text = linked.toObject().value(QLatin1String("removalGuidance"));
    // Every record carries the object; a book of the library's own folder has an empty text.
    if (text.isString())
        return text.toString().isEmpty() ? std::nullopt : std::optional(text.toString());
    if (linked.isObject() && linked.toObject().value(QLatin1String("missing")) != QJsonValue(true))
        return QStringLiteral("This book was added through a folder. Remove its file from that "
                              "folder first, then refresh the library.");
    return std::nullopt;
}

void BookRemovalOptions::build(QVBoxLayout *column)
{
    const std::optional<QString> text =
        guidance(controller_.bookInformation.value_or(QJsonObject()));
    if (text) {
        QLabel *label = shell::plainLabel(*text);
        label->setObjectName(QStringLiteral("book-removal-guidance"));
        label->setWordWrap(true);
        shell::applyTextStyle(label, shell::TextRole::BodyMedium, theme_);
        column->addWidget(label);
        column->addSpacing(20);
        auto *holder = new QWidget;
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        QPushButton *close = shell::panelButton(QStringLiteral("Close"), QStringLiteral("text"));
        close->setObjectName(QStringLiteral("book-removal-close"));
        connect(close, &QPushButton::clicked, this,
                [&controller = controller_] { shell::startAction(controller, controller.back()); });
        row->addWidget(close);
        column->addWidget(holder);
        return;
    }
    column->addWidget(choice(QStringLiteral("Remove book, keep reading data"),
                             QStringLiteral("Keep highlights, notes and reading position."),
                             QStringLiteral("remove-book"), theme_.scheme.onSurface));
    column->addWidget(shell::panelDivider());
    column->addWidget(choice(QStringLiteral("Remove book and reading data"),
                             QStringLiteral("Permanently delete highlights, notes and reading "
                                            "position."),
                             QStringLiteral("delete-book-data"), theme_.scheme.error));
}

QWidget *BookRemovalOptions::choice(const QString &title, const QString &detail,
                                    const QString &overlay, const QColor &titleColor)
{
    shell::TapRow::Action open;
    if (!controller_.mutating) {
        open = [&controller = controller_, overlay] {
            shell::startAction(controller, controller.overlay(overlay));
        };
    }
    auto *row = new shell::TapRow(std::move(open));
    row->setObjectName(QStringLiteral("book-removal-") + overlay);
    row->setAccessibleName(title);
    row->setEnabled(!controller_.mutating);
    row->setMinimumHeight(64);
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 10, 0, 10);
    lines->setSpacing(2);
    QLabel *heading = shell::plainLabel(title, row);
    shell::TextStyle style = shell::textStyle(theme_, shell::TextRole::BodyLarge);
    style.color = titleColor;
    shell::applyTextStyle(heading, style, theme_);
    lines->addWidget(heading);
    QLabel *sub = shell::plainLabel(detail, row);
    sub->setWordWrap(true);
    shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodySmall);
    muted.color = theme_.scheme.onSurfaceVariant;
    shell::applyTextStyle(sub, muted, theme_);
    lines->addWidget(sub);
    return row;
}

} // namespace library
