#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ai {

// The object the band's page reaches over the web channel: messages and colours go to the page
// as signals; the page posts JSON texts back ({"kind": "ready"}, {"kind": "drawn", "index": n},
// {"kind": "complete", "index": n} once every formula of it is rendered, {"kind": "tap",
// "key": "ai-…"}), each checked before anything acts on it.
class AiBandChannel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void post(const QString &message);

    // Whether a tap key names one of the band's controls.
    static bool isBandKey(const QString &key);

signals:
    // A message, with how many earlier pieces of its answer are still to come.
    void messageAdded(int index, const QString &html, int pieces);
    // An earlier piece of a message's answer, to go before what it shows.
    void messageExtended(int index, const QString &html);
    void messagesCleared();
    void actionsChanged(int index, const QString &html);
    void headChanged(const QString &html);
    void tailChanged(const QString &html);
    void scrollToEnd();
    void colorsChanged(const QVariantMap &colors);

    void ready();
    void drawn(int index);
    void completed(int index);
    void tapped(const QString &key);
    void refused(const QString &reason);
};

} // namespace ai
