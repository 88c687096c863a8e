#include "account/workspace_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace app::account {

namespace {

const char kCoveredProperty[] = "tessikCovered";

// Reads the covered mark afresh on every question, as assistive technology keeps an interface
// for the widget's whole life.
class CoverableAccessible final : public QAccessibleWidget
{
public:
    explicit CoverableAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Client)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (isCovered(widget()))
            state.invisible = true;
        return state;
    }

    int childCount() const override
    {
        return isCovered(widget()) ? 0 : QAccessibleWidget::childCount();
    }

    QAccessibleInterface *child(int index) const override
    {
        return isCovered(widget()) ? nullptr : QAccessibleWidget::child(index);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return isCovered(widget()) ? -1 : QAccessibleWidget::indexOfChild(child);
    }
};

// The web engine asks about its own scene items too, whose types are built without run-time type
// information: the sanitizer's check of the object's dynamic type cannot read them and would
// stop the program at the first focus on a page.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *coverableInterface(const QString &,
                                                                              QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (!widget->property(kCoveredProperty).isValid())
        return nullptr;
    return new CoverableAccessible(widget);
}

} // namespace

void markCoverable(QWidget *widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(coverableInterface);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kCoveredProperty, false);
}

void setCovered(QWidget *widget, bool covered)
{
    widget->setProperty(kCoveredProperty, covered);
}

bool isCovered(const QWidget *widget)
{
    return widget->property(kCoveredProperty).toBool();
}

} // namespace app::account
