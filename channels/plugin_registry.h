#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace channels {

// In-process platform plugins that the executable registers for the code library (file panels,
// secure key store, web view host). Plugins are owned by the registry.
class PluginRegistry : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Takes ownership. A second plugin of the same name replaces the first.
    void registerPlugin(const QString &name, QObject *plugin);
    QStringList names() const { return order_; }

    template<typename T> T *plugin(const QString &name) const
    {
        return qobject_cast<T *>(plugins_.value(name).data());
    }

private:
    QHash<QString, QPointer<QObject>> plugins_;
    QStringList order_;
};

} // namespace channels
