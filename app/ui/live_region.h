#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace shell {

// A status text that screen readers hear when it changes, as they would a web page's live
// region: the accessibility name change of the widget showing it, sent once per new text.
class LiveRegion : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // `widget` shows `text` now; it is announced unless it was the last text announced.
    void show(QWidget *widget, const QString &text);
    // Nothing is shown: the next text is new, even when it was heard before.
    void clear() { last_.reset(); }

signals:
    void announced(const QString &text);

private:
    std::optional<QString> last_;
};

} // namespace shell
