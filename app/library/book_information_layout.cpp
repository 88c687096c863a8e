#include "library/book_information_layout.h"

#include "core/halvo_controller.h"
#include "detach.h"
#include "library/book_information_theme.h"
#include "ui/tessik_icon.h"
#include "ui/text_scale.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace library {

namespace {

QWidget *band(QWidget *child, const QColor &color, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, color);
    box->setPalette(palette);
    auto *fill = new QVBoxLayout(box);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(child);
    return box;
}

int heightAt(const QWidget *widget, int width)
{
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    return height >= 0 ? height : widget->sizeHint().height();
}

void run(app::HalvoController &controller, QCoro::Task<> task)
{
    QPointer<app::HalvoController> owner(&controller);
    channels::detach(std::move(task), [owner](const QString &text) {
        if (owner)
            owner->_failed(text);
    });
}

QCoro::Task<> goBack(app::HalvoController &controller)
{
    co_await controller.back();
}

} // namespace

BookInformationContent::BookInformationContent(QWidget *hero, QWidget *details,
                                               const QColor &heroColor, QWidget *parent)
    : QWidget(parent)
    , heroBand_(band(hero, heroColor, this))
    , detailsBand_(BookInformationLayout::bounded(details))
{
    detailsBand_->setParent(this);
}

int BookInformationContent::heroHeight(int natural, int details, int minimumHeight)
{
    return std::max(natural, minimumHeight - details);
}

int BookInformationContent::naturalHeight(int width) const
{
    return heightAt(heroBand_, width) + heightAt(detailsBand_, width);
}

void BookInformationContent::resizeEvent(QResizeEvent *)
{
    const int details = heightAt(detailsBand_, width());
    const int hero = heroHeight(heightAt(heroBand_, width()), details, height());
    heroBand_->setGeometry(0, 0, width(), hero);
    detailsBand_->setGeometry(0, hero, width(), details);
}

BookInformationLayout::BookInformationLayout(app::HalvoController &controller, QWidget *hero,
                                             QWidget *details, QWidget *footer, bool editing,
                                             bool busy, const shell::TessikTheme &appTheme,
                                             QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , scroll_(new QScrollArea(this))
{
    const shell::TessikTheme theme = bookInformationTheme(appTheme);
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, theme.pageBackground);
    setPalette(page);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header(editing, busy, theme));
    fitSlots();

    scroll_->setObjectName(editing ? QStringLiteral("book-edit-scroll")
                                   : QStringLiteral("book-info-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidgetResizable(true);
    content_ = new BookInformationContent(hero, details, bookInformationHero(theme));
    scroll_->setWidget(content_);
    column->addWidget(scroll_, 1);

    if (footer) {
        auto *bar = new QWidget(this);
        bar->setObjectName(QStringLiteral("book-information-footer"));
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("#book-information-footer { border-top: 1px solid %1; }")
                               .arg(shell::cssColor(theme.dividerColor)));
        auto *padding = new QVBoxLayout(bar);
        padding->setContentsMargins(24, 16, 24, 22);
        padding->addWidget(bounded(footer));
        column->addWidget(bar);
    }
}

void BookInformationLayout::fitSlots()
{
    const int slot = headerSlotWidth(14 * shell::textScale(this));
    leadingSlot_->setFixedWidth(slot);
    trailingSlot_->setFixedWidth(slot);
}

bool BookInformationLayout::event(QEvent *event)
{
    if (event->type() == shell::textScaleChange() && leadingSlot_)
        fitSlots();
    return QWidget::event(event);
}

void BookInformationLayout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitSlots();
}

int BookInformationLayout::headerSlotWidth(qreal scaledFourteen)
{
    return static_cast<int>(std::round(std::clamp(scaledFourteen * 64 / 14, 64.0, 112.0)));
}

namespace {

// A centred child that takes the whole width up to its maximum: a layout alignment alone would
// keep it at the width its content hints at.
class BoundedBox : public QWidget
{
public:
    explicit BoundedBox(QWidget *child)
        : child_(child)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(child, 0, Qt::AlignHCenter);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        child_->setFixedWidth(std::min(width(), BookInformationLayout::kBoundedWidth));
        QWidget::resizeEvent(event);
    }

private:
    QWidget *child_;
};

} // namespace

QWidget *BookInformationLayout::bounded(QWidget *child)
{
    child->setMaximumWidth(kBoundedWidth);
    child->setSizePolicy(QSizePolicy::Expanding, child->sizePolicy().verticalPolicy());
    return new BoundedBox(child);
}

QWidget *BookInformationLayout::header(bool editing, bool busy, const shell::TessikTheme &theme)
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("book-information-header"));
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, bookInformationHero(theme));
    box->setPalette(palette);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 12, 16, 0);
    row->setSpacing(0);
    auto *leading = new QWidget(box);
    leadingSlot_ = leading;
    auto *leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    if (editing) {
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), leading);
        cancel->setObjectName(QStringLiteral("book-information-cancel"));
        cancel->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        cancel->setEnabled(!busy);
        cancel->setMinimumHeight(44);
        connect(cancel, &QPushButton::clicked, this,
                [this] { run(controller_, goBack(controller_)); });
        leadingRow->addWidget(cancel);
    } else {
        auto *back = new QToolButton(leading);
        back->setObjectName(QStringLiteral("book-information-back"));
        back->setToolTip(QStringLiteral("Back"));
        back->setAccessibleName(QStringLiteral("Back"));
        back->setIcon(QIcon(
            shell::TessikIcon::pixmap(QStringLiteral("ArrowLeft"), 22, theme.icons.color, 2.0)));
        back->setIconSize(QSize(22, 22));
        back->setMinimumSize(44, 44);
        connect(back, &QToolButton::clicked, this,
                [this] { run(controller_, goBack(controller_)); });
        leadingRow->addWidget(back, 0, Qt::AlignLeft);
    }
    row->addWidget(leading);

    auto *title =
        new QLabel(editing ? QStringLiteral("Edit book") : QStringLiteral("Book information"), box);
    title->setObjectName(QStringLiteral("book-information-title"));
    title->setAlignment(Qt::AlignCenter);
    title->setAccessibleDescription(QStringLiteral("header"));
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::TitleMedium);
    style.size = 15;
    style.weight = 600;
    style.lineHeight = 1.4;
    shell::applyTextStyle(title, style, theme);
    row->addWidget(title, 1);

    auto *trailing = new QWidget(box);
    trailingSlot_ = trailing;
    if (!editing) {
        auto *trailingRow = new QHBoxLayout(trailing);
        trailingRow->setContentsMargins(0, 0, 0, 0);
        auto *edit = new QPushButton(QStringLiteral("Edit"), trailing);
        edit->setObjectName(QStringLiteral("book-information-edit"));
        edit->setProperty(shell::kVariantProperty, QStringLiteral("text"));
        edit->setEnabled(!busy);
        edit->setMinimumHeight(44);
        connect(edit, &QPushButton::clicked, this,
                [this] { run(controller_, controller_.overlay(QStringLiteral("book-edit"))); });
        trailingRow->addWidget(edit);
    }
    row->addWidget(trailing);
    return box;
}

void BookInformationLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int viewport = scroll_->viewport()->height();
    content_->setMinimumHeight(
        std::max(viewport, content_->naturalHeight(scroll_->viewport()->width())));
}

} // namespace library
