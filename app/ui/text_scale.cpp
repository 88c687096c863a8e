#include "ui/text_scale.h"

#include <QCoreApplication>
#include <QFont>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace shell {

namespace {

const char kProperty[] = "tessikTextScale";
constexpr qreal kDefaultPointSize = 9;
constexpr qreal kStandardDpi = 96;

} // namespace

qreal textScale(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant scale = w->property(kProperty);
        if (scale.isValid())
            return scale.toReal();
    }
    return 1;
}

QEvent::Type textScaleChange()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void setTextScale(QWidget *root, qreal scale)
{
    const QVariant before = root->property(kProperty);
    if (before.isValid() && qFuzzyCompare(before.toReal(), scale))
        return;
    root->setProperty(kProperty, scale);
    // A widget may rebuild its children as it is told: each is told only while it lives.
    QList<QPointer<QWidget>> told{root};
    for (QWidget *child : root->findChildren<QWidget *>())
        told.append(child);
    for (const QPointer<QWidget> &widget : std::as_const(told)) {
        if (!widget)
            continue;
        QEvent event(textScaleChange());
        QCoreApplication::sendEvent(widget, &event);
    }
}

bool scaledAbove(const QWidget *widget, qreal size, qreal limit)
{
    return size * textScale(widget) > limit;
}

qreal desktopTextScale(std::optional<qreal> desktopSetting, const QFont &applicationFont,
                       qreal logicalDpi)
{
    if (desktopSetting)
        return *desktopSetting;
    const qreal points = applicationFont.pointSizeF();
    if (points > 0 && !qFuzzyCompare(points, kDefaultPointSize))
        return points / kDefaultPointSize;
    return logicalDpi > 0 ? logicalDpi / kStandardDpi : 1;
}

} // namespace shell
