#include "ui/app_layout.h"

#include <QWidget>

namespace shell {

AppLayout AppLayout::forWidth(qreal width, bool mobilePlatform)
{
    return AppLayout{width, width >= kWideWidth && !mobilePlatform};
}

AppLayout AppLayout::of(const QWidget *widget)
{
    // This program only runs on desktop platforms.
    return forWidth(widget->window()->width());
}

} // namespace shell
