#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace shell {
struct TessikTheme;
}

namespace library {

// The library's sort keys and their labels, in the order the sort menu shows them.
const QList<QPair<QString, QString>> &librarySortKeys();
// The label of a sort key ("Title A–Z"); the key itself for one the library does not know.
QString librarySortLabel(const QString &sort);

// The row under the library search: sort, filter and the grid/list switch.
class LibraryControls : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> sort;
        std::function<void()> filter;
        std::function<void(bool grid)> showGrid;
    };

    LibraryControls(Actions actions, const shell::TessikTheme &theme, QWidget *parent = nullptr);

    // Shows the current sort, whether a filter is on, the layout and the page width class.
    void setState(const QString &sort, bool filtered, bool grid, bool narrow);

    QPushButton *sortButton() const { return sort_; }
    QPushButton *filterButton() const { return filter_; }
    QToolButton *gridButton() const { return grid_; }
    QToolButton *listButton() const { return list_; }

private:
    QPushButton *sort_;
    QLabel *filterLabel_ = nullptr;
    QPushButton *filter_;
    QToolButton *grid_;
    QToolButton *list_;
};

} // namespace library
