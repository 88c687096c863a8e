#include "workspace_accessibility.h"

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

QAccessibleInterface *coverableInterface(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->property(kCoveredProperty).isValid())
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
