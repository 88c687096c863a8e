#include "shell/halvo_router.h"

#include "core/controller_action.h"
#include "core/halvo_controller.h"
#include "shell/halvo_dialog_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace shell {

HalvoRouter::HalvoRouter(app::HalvoController &controller, QWidget *workspace,
                         const TessikTheme &theme, QWidget *parent)
    : QWidget(parent)
    , controller_(controller)
    , theme_(theme)
    , workspace_(workspace)
{
    setObjectName(QStringLiteral("halvo-router"));
    workspace_->setParent(this);
    workspace_->setObjectName(QStringLiteral("workspace"));
    connect(&controller_, &app::HalvoController::changed, this, &HalvoRouter::reconcile);
    reconcile();
    qApp->installEventFilter(this);
}

bool HalvoRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    // A key from the desktop reaches the window first, then its focus, which may be no widget at
    // all (the page's web view hands keys to the items of its own scene).
    const QWidget *widget = qobject_cast<QWidget *>(watched);
    if (const auto *handle = qobject_cast<QWindow *>(watched))
        widget = handle == window()->windowHandle() ? window() : nullptr;
    if (!widget || widget->window() != window())
        return false;
    for (auto it = pages_.crbegin(); it != pages_.crend(); ++it) {
        if (*it) {
            (*it)->back();
            return true;
        }
    }
    return false;
}

void HalvoRouter::setTheme(const TessikTheme &theme)
{
    theme_ = theme;
    for (const auto &page : std::as_const(pages_)) {
        if (page)
            page->setTheme(theme);
    }
}

QList<int> HalvoRouter::visibleOverlayIndices(const QStringList &overlays)
{
    QList<int> indices;
    for (int i = 0; i < overlays.size(); ++i) {
        const bool overContents = overlays.at(i) == QLatin1String("toc-bookmarks") &&
                                  overlays.mid(0, i).contains(QStringLiteral("toc"));
        if (!overContents)
            indices.append(i);
    }
    return indices;
}

QStringList HalvoRouter::pageKeys(const QStringList &overlays)
{
    QStringList keys{QStringLiteral("workspace")};
    for (int i : visibleOverlayIndices(overlays))
        keys.append(HalvoDialogPage::key(i, overlays.at(i)));
    return keys;
}

QStringList HalvoRouter::keys() const
{
    QStringList keys{workspace_->objectName()};
    for (const auto &page : pages_) {
        if (page && !page->testAttribute(Qt::WA_TransparentForMouseEvents))
            keys.append(page->objectName());
    }
    return keys;
}

QWidget *HalvoRouter::page(const QString &key) const
{
    if (key == workspace_->objectName())
        return workspace_;
    for (const auto &page : pages_) {
        if (page && page->objectName() == key)
            return page;
    }
    return nullptr;
}

QCoro::Task<bool> HalvoRouter::systemBack()
{
    return controller_.systemBack();
}

void HalvoRouter::removePage(const QString &key)
{
    const QStringList overlays = controller_.current().overlays;
    const QStringList wanted = pageKeys(overlays);
    const bool top = wanted.size() > 1 && wanted.last() == key;
    discard(key);
    if (top)
        startAction(controller_, controller_.back());
}

void HalvoRouter::discard(const QString &key)
{
    for (qsizetype i = 0; i < pages_.size(); ++i) {
        QPointer<HalvoDialogPage> page = pages_.at(i);
        if (!page || page->objectName() != key)
            continue;
        pages_.removeAt(i);
        page->leave([page] {
            if (page)
                page->deleteLater();
        });
        return;
    }
}

void HalvoRouter::reconcile()
{
    if (controller_.locations.isEmpty())
        return;
    const QStringList overlays = controller_.current().overlays;
    const QStringList wanted = pageKeys(overlays);
    QStringList present;
    for (const auto &page : pages_) {
        if (page)
            present.append(page->objectName());
    }
    for (const QString &key : present) {
        if (!wanted.contains(key))
            discard(key);
    }
    QList<QPointer<HalvoDialogPage>> ordered;
    for (int i : visibleOverlayIndices(overlays)) {
        const QString key = HalvoDialogPage::key(i, overlays.at(i));
        auto *existing = qobject_cast<HalvoDialogPage *>(page(key));
        if (!existing) {
            existing = new HalvoDialogPage(controller_, overlays.at(i), i, theme_, this);
            existing->setGeometry(rect());
            existing->show();
        }
        existing->raise();
        ordered.append(existing);
    }
    pages_ = ordered;
}

void HalvoRouter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    workspace_->setGeometry(rect());
    for (const auto &page : pages_) {
        if (page)
            page->setGeometry(rect());
    }
}

} // namespace shell
