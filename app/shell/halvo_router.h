#pragma once

#include "ui/tessik_theme.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace app {
class HalvoController;
}

namespace shell {

class HalvoDialogPage;

// On this platform: a Qt widget stack of the reader workspace and the overlay pages.
// Turns the controller's navigation stack into a stack of page widgets: the reader workspace at
// the bottom (key "workspace") and one overlay page per visible overlay of the current entry
// (key "overlay-<index>-<name>"). On every notification the stack is reconciled by key: a page
// whose key stays keeps its widget and its state; only pages that come or go are made and removed.
class HalvoRouter : public QWidget
{
    Q_OBJECT

public:
    // `workspace` becomes the bottom page (the router owns it).
    HalvoRouter(app::HalvoController &controller, QWidget *workspace, const TessikTheme &theme,
                QWidget *parent = nullptr);

    // The overlay indices that get a page: all but a "toc-bookmarks" lying over a "toc".
    static QList<int> visibleOverlayIndices(const QStringList &overlays);
    // The keys of the page list, bottom to top.
    static QStringList pageKeys(const QStringList &overlays);

    QStringList keys() const;
    QWidget *page(const QString &key) const;
    QWidget *workspace() const { return workspace_; }
    // New pages are drawn in this theme, and the pages shown follow it.
    void setTheme(const TessikTheme &theme);

    // The system back request; answers whether it was handled (false only at the root).
    QCoro::Task<bool> systemBack();
    // A page removed by the page stack itself (its own dismissal): when it is the top visible
    // overlay the controller goes back; any other removal has already been followed.
    void removePage(const QString &key);

protected:
    // Escape goes back from the top overlay wherever the keyboard focus is in the window, the
    // book's page included (it would otherwise take the key for itself).
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reconcile();
    void discard(const QString &key);

    app::HalvoController &controller_;
    TessikTheme theme_;
    QWidget *workspace_;
    // The overlay pages by key, in stack order.
    QList<QPointer<HalvoDialogPage>> pages_;
};

} // namespace shell
