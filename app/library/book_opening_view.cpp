#include "library/book_opening_view.h"

#include "core/halvo_controller.h"
#include "ui/opening_ring.h"
#include "ui/tessik_icon.h"
#include "ui/tessik_theme.h"
#include "ui/theme_style.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVariantAnimation>

namespace library {

namespace {

constexpr int kFadeMs = 200;

} // namespace

BookOpeningView::BookOpeningView(std::function<void()> onCancel, const shell::TessikTheme &theme,
                                 QWidget *parent, bool reducedMotion)
    : QWidget(parent)
    , cancel_(new QToolButton(this))
    , fade_(new QVariantAnimation(this))
    , reducedMotion_(reducedMotion)
{
    setObjectName(QStringLiteral("book-opening"));
    setAutoFillBackground(true);
    setBackground(theme.pageBackground);
    fade_->setDuration(kFadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setBackground(value.value<QColor>()); });

    cancel_->setObjectName(QStringLiteral("book-opening-cancel"));
    cancel_->setToolTip(QStringLiteral("Cancel opening book"));
    cancel_->setAccessibleName(QStringLiteral("Cancel opening book"));
    cancel_->setIconSize(QSize(20, 20));
    cancel_->setMinimumSize(44, 44);
    connect(cancel_, &QToolButton::clicked, this, [onCancel] { onCancel(); });

    auto *centre = new QHBoxLayout(this);
    centre->addStretch();
    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("book-opening-status"));
    status->setAccessibleName(QStringLiteral("Opening book…"));
    auto *row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    ring_ = new shell::OpeningRing(theme.scheme.onSurfaceVariant, reducedMotion, status);
    row->addWidget(ring_);
    label_ = new QLabel(QStringLiteral("Opening book…"), status);
    label_->setObjectName(QStringLiteral("book-opening-label"));
    row->addWidget(label_);
    centre->addWidget(status);
    centre->addStretch();
    applyForeground(theme);
    // Screen readers hear that the opening started, as they would from a live region.
    QAccessibleEvent announce(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);
}

void BookOpeningView::setTheme(const shell::TessikTheme &theme)
{
    applyForeground(theme);
    fade_->stop();
    if (reducedMotion_ || !isVisible()) {
        setBackground(theme.pageBackground);
        return;
    }
    fade_->setStartValue(background());
    fade_->setEndValue(theme.pageBackground);
    fade_->start();
}

void BookOpeningView::setBackground(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, color);
    setPalette(colours);
}

void BookOpeningView::applyForeground(const shell::TessikTheme &theme)
{
    const QColor muted = theme.scheme.onSurfaceVariant;
    cancel_->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("ArrowLeft"), 20, theme.scheme.onSurface, 2.0)));
    ring_->setColor(muted);
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.color = muted;
    shell::applyTextStyle(label_, style, theme);
}

bool BookOpeningView::shownFor(const app::HalvoController &controller)
{
    return controller.openingBookItem.has_value();
}

void BookOpeningView::resizeEvent(QResizeEvent *)
{
    cancel_->move(8, 8);
    cancel_->raise();
}

} // namespace library
