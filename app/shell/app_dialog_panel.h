#pragma once

#include "controller_panel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

namespace shell {

// The body of the overlays no other panel draws: the library's sort and filter menus. Names it
// does not know get an empty box of no size.
class AppDialogPanel : public ControllerPanel
{
    Q_OBJECT

public:
    AppDialogPanel(app::HalvoController &controller, QString name, const TessikTheme &theme,
                   QWidget *parent = nullptr);

    // The reading-status filters and their labels, in the order the filter menu shows them.
    static const QList<QPair<QString, QString>> &readingStatuses();

    // Sorts the library by `key` from its first page, then closes the menu.
    static QCoro::Task<> sortBy(app::HalvoController &controller, QString key);

protected:
    void build(QVBoxLayout *column) override;

private:
    void buildSortMenu(QVBoxLayout *column);
    void buildFilterMenu(QVBoxLayout *column);
    QWidget *checkRow(const QString &key, const QString &label, bool checked,
                      std::function<void(bool)> toggled);

    QString name_;
};

} // namespace shell
