#include "ui/app_scrollable_header.h"

#include "ui/app_layout.h"

#include <QVBoxLayout>

namespace shell {

AppScrollableHeader::AppScrollableHeader(qreal maxHeight, QWidget *column, QWidget *parent)
    : QScrollArea(parent)
    , inset_(new QWidget)
{
    auto *layout = new QVBoxLayout(inset_);
    layout->setContentsMargins(0, topInset(AppLayout::kCompactWidth), 0, 0);
    layout->addWidget(column);
    setWidget(inset_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumHeight(qFloor(maxHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    viewport()->setAutoFillBackground(false);
    inset_->setAutoFillBackground(false);
}

int AppScrollableHeader::topInset(qreal windowWidth)
{
    return windowWidth >= AppLayout::kCompactWidth ? 32 : 28;
}

void AppScrollableHeader::resizeEvent(QResizeEvent *event)
{
    inset_->layout()->setContentsMargins(0, topInset(AppLayout::of(this).width), 0, 0);
    QScrollArea::resizeEvent(event);
}

} // namespace shell
