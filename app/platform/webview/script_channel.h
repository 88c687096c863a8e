#pragma once

#include <QObject>
#include <QString>

namespace app {

// One of the page's script channels: the page calls `postMessage(text)` on the object that the
// web channel publishes under the channel's name.
class ScriptChannel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void postMessage(const QString &text) { emit posted(text); }

signals:
    void posted(const QString &text);
};

} // namespace app
