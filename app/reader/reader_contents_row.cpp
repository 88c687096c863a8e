#include "reader/reader_contents_row.h"

#include "core/bidi_text.h"
#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "reader/reader_contents_outline.h"
#include "ui/icon_button.h"
#include "ui/tap_row.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace reader {

namespace {

int weightFor(int depth)
{
    if (depth == 0)
        return 600;
    return depth == 1 ? 500 : 400;
}

} // namespace

QLabel *contentsPageLabel(const QString &text, const shell::TessikTheme &theme, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    shell::TextStyle small = shell::textStyle(theme, shell::TextRole::BodySmall);
    small.size = 12;
    small.color = theme.scheme.onSurfaceVariant;
    shell::applyTextStyle(label, small, theme);
    return label;
}

ReaderContentsRow::ReaderContentsRow(app::HalvoController &controller, QJsonObject entry, int index,
                                     int depth, bool current, OnTap onTap,
                                     const shell::TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , entry_(std::move(entry))
    , index_(index)
    , current_(current)
    , primary_(theme.scheme.primary)
{
    setObjectName(QStringLiteral("contents-row-%1").arg(index_));
    setMinimumHeight(44);
    const QString title = entry_.value(QLatin1String("title")).toString();
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);

    auto *target = new shell::TapRow(onTap, this);
    target->setObjectName(QStringLiteral("contents-target-%1").arg(index_));
    target->setAccessibleName(current_ ? title + QStringLiteral(", current reading location")
                                       : title);
    auto *targetLayout = new QHBoxLayout(target);
    targetLayout->setContentsMargins(ReaderContentsOutline::indentFor(depth), 8, 0, 8);
    auto *label = new QLabel(title, target);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.size = 14;
    style.lineHeight = 1.35;
    style.weight = weightFor(depth);
    style.color = theme.scheme.onSurface;
    shell::applyTextStyle(label, style, theme);
    targetLayout->addWidget(label);
    line->addWidget(target, 1);

    const QColor secondary = theme.scheme.onSurfaceVariant;
    menu_ =
        shell::iconButton(QStringLiteral("Ellipsis"), 18,
                          QStringLiteral("Actions for ") + app::isolated(title), secondary, this);
    menu_->setObjectName(QStringLiteral("contents-menu-%1").arg(index_));
    shell::setIconButtonSide(menu_, 44);
    menu_->setEnabled(static_cast<bool>(onTap));
    connect(menu_, &QToolButton::clicked, this, &ReaderContentsRow::openMenu);
    line->addWidget(menu_, 0, Qt::AlignVCenter);

    auto *page = new shell::TapRow(std::move(onTap), this);
    page->setObjectName(QStringLiteral("contents-page-%1").arg(index_));
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 16, 0);
    QLabel *pageText = contentsPageLabel(ReaderContentsOutline::pageText(entry_), theme, page);
    pageText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pageText->setMinimumWidth(28);
    pageLayout->addWidget(pageText);
    line->addWidget(page);
}

void ReaderContentsRow::openMenu()
{
    const QRectF anchor(QRectF(menu_->mapTo(window(), QPoint(0, 0)), menu_->size()));
    shell::startAction(controller_, controller_.openContentsMenu(entry_, anchor, index_));
}

void ReaderContentsRow::paintEvent(QPaintEvent *)
{
    if (!current_)
        return;
    QPainter painter(this);
    QColor tint = primary_;
    tint.setAlphaF(0.10);
    painter.fillRect(rect(), tint);
    painter.fillRect(QRect(0, 0, 3, height()), primary_);
}

} // namespace reader
