#pragma once

#include "core/halvo_location.h"
#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

class QFrame;
class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace reader {

// The options of a reader preference ("margin", "lineSpacing", "textAlignment") in a small menu
// at the button that opened it: the body of the overlay "preference-" + key. It covers the
// window; a tap beside the menu closes it. The menu follows its button while it shows, and a
// late tap or reply never closes anything once the user has moved elsewhere.
class ReaderPreferenceMenu : public QWidget
{
    Q_OBJECT

public:
    ReaderPreferenceMenu(app::HalvoController &controller, QString key,
                         const shell::TessikTheme &theme, QWidget *parent = nullptr);

    // The options of a key, in order; none for a key that has no menu.
    static QStringList options(const QString &key);
    // Where the menu goes in a layer of that size for an anchor and the menu's natural height:
    // the anchor's width (at most the layer's), under the anchor when it fits there, else over
    // it, never taller than the larger room, kept inside the layer horizontally.
    static QRectF placement(const QSizeF &layer, const QRectF &anchor, qreal naturalHeight);

    QFrame *menu() const { return menu_; }
    bool busy() const { return busy_; }
    // The anchor's rectangle in this layer's coordinates, if the menu has one.
    std::optional<QRectF> anchorRect() const { return anchorRect_; }
    // Chooses an option as its row does.
    QCoro::Task<> choose(QString value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *anchorWidget() const;
    void track();
    void rebuildRows();
    void place();
    bool stillOpening() const;

    app::HalvoController &controller_;
    const QString key_;
    const shell::TessikTheme theme_;
    // Set once: the anchor registered for the key when the menu was made, and where the user was.
    const std::optional<QString> anchor_;
    const app::LocationRef opening_;
    std::optional<QRectF> anchorRect_;
    bool busy_ = false;
    QWidget *dismiss_;
    QFrame *menu_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
    QTimer frames_;
};

} // namespace reader
