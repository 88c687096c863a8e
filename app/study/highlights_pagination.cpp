#include "study/highlights_pagination.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "ui/error_label.h"
#include "ui/list_page.h"
#include "ui/panel_rows.h"
#include "ui/plain_text.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace study {

using shell::startAction;

QString highlightsRange(const app::HalvoController &controller)
{
    const qint64 total =
        shell::listPageInteger(controller.notesPage, QStringLiteral("total")).value_or(0);
    if (total == 0)
        return QStringLiteral("0 highlights");
    const qint64 shown = controller.notesPage.value(QLatin1String("items")).toArray().size();
    return QStringLiteral("%1\u2013%2 of %3 %4")
        .arg(controller.notesOffset + 1)
        .arg(controller.notesOffset + shown)
        .arg(total)
        .arg(total == 1 ? QStringLiteral("highlight") : QStringLiteral("highlights"));
}

std::optional<qint64> readPageNumber(const QString &text, qint64 pageCount)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool read = false;
    // Too many digits for a whole number overflows and is refused like any page past the end.
    const qint64 page = trimmed.toLongLong(&read);
    if (!read || page < 1 || page > pageCount)
        return std::nullopt;
    return page;
}

HighlightsPagination::HighlightsPagination(app::HalvoController &controller,
                                           const shell::TessikTheme &theme, QWidget *parent)
    : ControllerPanel(controller, theme, parent)
{
    setObjectName(QStringLiteral("highlights-pagination"));
    setAccessibleName(QStringLiteral("Highlights pagination"));
    redraw();
}

int HighlightsPagination::widthClass() const
{
    if (shell::scaledAbove(this, 13, 18))
        return 0;
    return (width() >= 354 ? 1 : 0) + (width() >= 680 ? 1 : 0);
}

bool HighlightsPagination::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange() && widthClass() != builtWidthClass_)
        redraw();
    return ControllerPanel::event(event);
}

void HighlightsPagination::resizeEvent(QResizeEvent *event)
{
    ControllerPanel::resizeEvent(event);
    if (widthClass() != builtWidthClass_)
        redraw();
}

void HighlightsPagination::build(QVBoxLayout *column)
{
    builtWidthClass_ = widthClass();
    const bool words = builtWidthClass_ >= 1;
    const bool range = builtWidthClass_ == 2;
    const bool enabled = !controller_.notesLoading && controller_.notesMatchFilters();
    const qint64 page = controller_.notesPageNumber();
    const qint64 pages = controller_.notesPageCount();
    const qint64 total =
        shell::listPageInteger(controller_.notesPage, QStringLiteral("total")).value_or(0);

    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 12, 0, 8);
    row->setSpacing(0);
    if (range) {
        shell::TextStyle muted = shell::textStyle(theme_, shell::TextRole::BodySmall);
        muted.size = 13;
        muted.color = theme_.scheme.onSurfaceVariant;
        QLabel *label = shell::plainLabel(highlightsRange(controller_), bar);
        label->setObjectName(QStringLiteral("highlights-range"));
        shell::applyTextStyle(label, muted, theme_);
        row->addWidget(label, 1);
        row->addSpacing(16);
    }
    auto *buttons = new QWidget(bar);
    auto *line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (range)
        buttons->setFixedWidth(354);
    auto direction = [&](const QString &text, const QString &icon, const QString &key,
                         const QString &tip, bool on, qint64 target) {
        QPushButton *button =
            shell::panelButton(words ? text : QString(), QStringLiteral("outlined"));
        if (!words)
            button->setIcon(QIcon(shell::TessikIcon::pixmap(icon, 18, theme_.scheme.onSurface)));
        button->setObjectName(key);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setFixedSize(words ? 96 : 44, 44);
        button->setEnabled(on);
        connect(button, &QPushButton::clicked, this, [&controller = controller_, target] {
            startAction(controller, controller.goToNotesPage(target));
        });
        return button;
    };
    line->addWidget(direction(QStringLiteral("Previous"), QStringLiteral("ArrowLeft"),
                              QStringLiteral("highlights-previous-page"),
                              QStringLiteral("Previous page"), enabled && page > 1, page - 1));
    QPushButton *goTo = shell::panelButton(QStringLiteral("Page %1 of %2").arg(page).arg(pages),
                                           QStringLiteral("outlined"));
    goTo->setObjectName(QStringLiteral("highlights-go-to-page"));
    goTo->setToolTip(QStringLiteral("Go to page"));
    goTo->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("ChevronDown"), 14, theme_.scheme.onSurface)));
    goTo->setLayoutDirection(Qt::RightToLeft);
    goTo->setMinimumHeight(44);
    goTo->setEnabled(enabled && total >= 1);
    connect(goTo, &QPushButton::clicked, this, [&controller = controller_] {
        startAction(controller, controller.overlay(QStringLiteral("notes-page")));
    });
    line->addWidget(goTo, 1);
    QPushButton *next = direction(QStringLiteral("Next"), QStringLiteral("ChevronRight"),
                                  QStringLiteral("highlights-next-page"),
                                  QStringLiteral("Next page"), enabled && page < pages, page + 1);
    line->addWidget(next);
    row->addWidget(buttons, range ? 0 : 1);
    column->addWidget(bar);
}

HighlightsPageDialog::HighlightsPageDialog(app::HalvoController &controller,
                                           const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , field_(new QLineEdit(QString::number(controller.notesPageNumber()), this))
    , error_(shell::errorLabel(QStringLiteral("highlights-page-error"), theme,
                               shell::TextRole::BodySmall, this))
{
    setObjectName(QStringLiteral("highlights-page-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    shell::TextStyle muted = shell::textStyle(theme, shell::TextRole::BodyMedium);
    muted.color = theme.scheme.onSurfaceVariant;
    QLabel *intro = shell::plainLabel(
        QStringLiteral("Enter a page from 1 to %1.").arg(controller.notesPageCount()), this);
    intro->setObjectName(QStringLiteral("highlights-page-intro"));
    shell::applyTextStyle(intro, muted, theme);
    column->addWidget(intro);
    column->addSpacing(16);
    field_->setObjectName(QStringLiteral("highlights-page-number"));
    field_->setPlaceholderText(QStringLiteral("Page number"));
    field_->setAccessibleName(QStringLiteral("Page number"));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    field_->setMaxLength(64);
    connect(field_, &QLineEdit::returnPressed, this, &HighlightsPageDialog::submit);
    column->addWidget(field_);
    column->addWidget(error_);
    column->addSpacing(24);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    QPushButton *cancel = shell::panelButton(QStringLiteral("Cancel"), QStringLiteral("outlined"));
    cancel->setObjectName(QStringLiteral("highlights-page-cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        field_->clearFocus();
        startAction(controller_, controller_.back());
    });
    QPushButton *go = shell::panelButton(QStringLiteral("Go to page"), QStringLiteral("filled"));
    go->setObjectName(QStringLiteral("highlights-page-submit"));
    connect(go, &QPushButton::clicked, this, &HighlightsPageDialog::submit);
    for (QPushButton *button : {cancel, go}) {
        button->setMinimumHeight(44);
        row->addWidget(button, 1);
    }
    column->addLayout(row);
    field_->setFocus();
    field_->selectAll();
}

void HighlightsPageDialog::submit()
{
    if (submitted_)
        return;
    const std::optional<qint64> page = readPageNumber(field_->text(), controller_.notesPageCount());
    if (!page) {
        error_->setText(
            QStringLiteral("Enter a whole number from 1 to %1.").arg(controller_.notesPageCount()));
        error_->show();
        return;
    }
    submitted_ = true;
    field_->clearFocus();
    startAction(controller_, goTo(controller_, *page));
}

QCoro::Task<> HighlightsPageDialog::goTo(app::HalvoController &controller, qint64 page)
{
    co_await controller.back();
    if (controller.bookOpen() || controller.current().tab != QLatin1String("notes") ||
        !controller.current().overlays.isEmpty())
        co_return;
    co_await controller.goToNotesPage(page);
}

} // namespace study
