#pragma once

#include "ui/tessik_theme.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace app {
class HalvoController;
}

namespace shell {

// One entry of the home shell's tab table.
struct AppTab
{
    QString key;
    QString label;
    QString icon;
};

// The home shell's tabs: a bar in the header of wide windows (without Settings, which the
// header carries itself) or at the bottom of narrow ones, where the selected tab is wider and
// the only one labelled. Pressing a tab asks the controller to select it.
class AppTabBar : public QWidget
{
    Q_OBJECT

public:
    static const QList<AppTab> &tabs();

    AppTabBar(app::HalvoController &controller, bool bottom, const TessikTheme &theme,
              QWidget *parent = nullptr);

    void setTheme(const TessikTheme &theme);
    // Follows the current entry's tab.
    void refresh();
    bool bottom() const { return bottom_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    app::HalvoController &controller_;
    bool bottom_;
    TessikTheme theme_;
    QHBoxLayout *row_;
    QList<QToolButton *> buttons_;
};

} // namespace shell
