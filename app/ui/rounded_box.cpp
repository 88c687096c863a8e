#include "ui/rounded_box.h"

#include <QPainter>

namespace shell {

RoundedBox::RoundedBox(qreal radius, QColor fill, QColor edge, QWidget *parent)
    : QFrame(parent)
    , radius_(radius)
    , fill_(std::move(fill))
    , edge_(std::move(edge))
{}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px outline is drawn on the pixel inside the edge, not across it.
    const qreal inset = edge_.isValid() ? 0.5 : 0;
    painter.setPen(edge_.isValid() ? QPen(edge_, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_,
                            radius_);
}

} // namespace shell
