#include "ui/reader_drawer_handle.h"

#include <QPainter>

namespace shell {

ReaderDrawerHandle::ReaderDrawerHandle(bool dockedLeft, std::function<void()> onClose,
                                       const TessikTheme &theme, QWidget *parent)
    : QAbstractButton(parent)
    , grip_(theme.scheme.onSurfaceVariant)
{
    grip_.setAlphaF(0.45);
    const QString side = dockedLeft ? QStringLiteral("left") : QStringLiteral("right");
    setObjectName(QStringLiteral("reader-drawer-handle-") + side);
    setAccessibleName(QStringLiteral("Drag %1 to close window").arg(side));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
}

QSize ReaderDrawerHandle::sizeHint() const
{
    return {12, 44};
}

void ReaderDrawerHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grip_);
    const QRectF bar(QPointF(0, 0), QSizeF(3, 32));
    painter.drawRoundedRect(bar.translated(QRectF(rect()).center() - bar.center()), 2, 2);
}

} // namespace shell
