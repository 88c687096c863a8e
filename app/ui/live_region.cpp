#include "ui/live_region.h"

#include <QAccessible>
#include <QWidget>

namespace shell {

void LiveRegion::show(QWidget *widget, const QString &text)
{
    widget->setAccessibleName(text);
    if (last_ == text)
        return;
    last_ = text;
    QAccessibleEvent announce(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);
    emit announced(text);
}

} // namespace shell
