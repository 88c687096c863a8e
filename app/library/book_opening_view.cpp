#include "book_opening_view.h"

#include "halvo_controller.h"
#include "tessik_icon.h"
#include "tessik_theme.h"
#include "theme_style.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QToolButton>

namespace library {

namespace {

constexpr int kRingSize = 16;
constexpr int kFrameMs = 16;
constexpr int kDegreesPerFrame = 6;

} // namespace

OpeningRing::OpeningRing(const QColor &color, bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , color_(color)
{
    setObjectName(QStringLiteral("book-opening-ring"));
    setFixedSize(kRingSize, kRingSize);
    if (!reducedMotion)
        timer_ = startTimer(kFrameMs);
}

void OpeningRing::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_)
        return;
    angle_ = (angle_ + kDegreesPerFrame) % 360;
    update();
}

void OpeningRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color_, 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    const int start = timer_ != 0 ? (90 - angle_) * 16 : 90 * 16;
    const int span = timer_ != 0 ? -100 * 16 : -180 * 16;
    painter.drawArc(ring, start, span);
}

BookOpeningView::BookOpeningView(std::function<void()> onCancel, const shell::TessikTheme &theme,
                                 QWidget *parent, bool reducedMotion)
    : QWidget(parent)
    , cancel_(new QToolButton(this))
{
    setObjectName(QStringLiteral("book-opening"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, theme.pageBackground);
    setPalette(background);

    const QColor muted = theme.scheme.onSurfaceVariant;
    cancel_->setObjectName(QStringLiteral("book-opening-cancel"));
    cancel_->setToolTip(QStringLiteral("Cancel opening book"));
    cancel_->setAccessibleName(QStringLiteral("Cancel opening book"));
    cancel_->setIcon(QIcon(
        shell::TessikIcon::pixmap(QStringLiteral("ArrowLeft"), 20, theme.scheme.onSurface, 2.0)));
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
    row->addWidget(new OpeningRing(muted, reducedMotion, status));
    auto *label = new QLabel(QStringLiteral("Opening book…"), status);
    label->setObjectName(QStringLiteral("book-opening-label"));
    shell::TextStyle style = shell::textStyle(theme, shell::TextRole::BodyMedium);
    style.color = muted;
    shell::applyTextStyle(label, style, theme);
    row->addWidget(label);
    centre->addWidget(status);
    centre->addStretch();
    // Screen readers hear that the opening started, as they would from a live region.
    QAccessibleEvent announce(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);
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
