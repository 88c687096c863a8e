#include "ui/app_content_frame.h"

#include "ui/app_layout.h"

#include <QVBoxLayout>

namespace shell {

AppContentFrame::AppContentFrame(QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void AppContentFrame::resizeEvent(QResizeEvent *event)
{
    const int margin = qRound(AppLayout::of(this).margin());
    layout()->setContentsMargins(margin, 0, margin, 0);
    QWidget::resizeEvent(event);
}

} // namespace shell
