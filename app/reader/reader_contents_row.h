#pragma once

#include "ui/tessik_theme.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace app {
class HalvoController;
}

namespace reader {

// The page number at the end of a chapter or bookmark row: small, in the secondary colour.
QLabel *contentsPageLabel(const QString &text, const shell::TessikTheme &theme, QWidget *parent);

// One entry of the contents panel's chapter list: its title (indented by depth), its actions
// button and its page. The entry being read is marked with a tint and a bar at its left edge.
class ReaderContentsRow : public QWidget
{
    Q_OBJECT

public:
    using OnTap = std::function<void()>;

    // Without onTap (an entry without id) neither the row nor its actions button reacts.
    ReaderContentsRow(app::HalvoController &controller, QJsonObject entry, int index, int depth,
                      bool current, OnTap onTap, const shell::TessikTheme &theme,
                      QWidget *parent = nullptr);

    bool current() const { return current_; }
    QToolButton *menuButton() const { return menu_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openMenu();

    app::HalvoController &controller_;
    QJsonObject entry_;
    int index_;
    bool current_;
    QColor primary_;
    QToolButton *menu_;
};

} // namespace reader
