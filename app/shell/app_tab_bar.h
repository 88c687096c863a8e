#pragma once

#include "ui/tessik_theme.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace app {
class HalvoController;
}

namespace shell {

class ClampedLabel;

// One entry of the home shell's tab table.
struct AppTab
{
    QString key;
    QString label;
    QString icon;
};

// The home shell's tabs: a bar in the header of wide windows (without Settings, which the
// header carries itself) or at the bottom of narrow ones, where the selected tab is wider and
// the only one labelled. Pressing a tab asks the controller to select it. With large text (the
// text scale makes 13-point text larger than 18) the bar is taller and labels may take four
// lines instead of two.
class AppTabBar : public QWidget
{
    Q_OBJECT

public:
    static const QList<AppTab> &tabs();
    static constexpr int kLargeHeight = 76;
    static constexpr int kBottomHeight = 57;
    static constexpr int kTopHeight = 48;

    AppTabBar(app::HalvoController &controller, bool bottom, const TessikTheme &theme,
              QWidget *parent = nullptr);

    void setTheme(const TessikTheme &theme);
    // Follows the current entry's tab.
    void refresh();
    bool bottom() const { return bottom_; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // One button's icon and label, centred in a row.
    struct TabContent
    {
        QToolButton *button;
        QLabel *icon;
        ClampedLabel *label;
    };

    void addTab(const AppTab &tab);
    bool wholeLabelFits(const TabContent &content) const;

    app::HalvoController &controller_;
    bool bottom_;
    TessikTheme theme_;
    QHBoxLayout *row_;
    QList<TabContent> buttons_;
};

} // namespace shell
