#include "plugin_registry.h"

namespace channels {

void PluginRegistry::registerPlugin(const QString &name, QObject *plugin)
{
    if (QObject *old = plugins_.value(name))
        delete old;
    else
        order_.append(name);
    plugin->setParent(this);
    plugins_.insert(name, plugin);
}

} // namespace channels
