#pragma once

#include "tessik_theme.h"

#include <QWidget>

class QVBoxLayout;

namespace app {
class HalvoController;
}

namespace shell {

// A small panel drawn afresh from the controller: its rows are built once at creation and again
// after every notification. The redraw runs on a later turn of the event loop, so a row whose
// tap started an action is never deleted while its own signal is still running.
class ControllerPanel : public QWidget
{
    Q_OBJECT

public:
    ControllerPanel(app::HalvoController &controller, const TessikTheme &theme,
                    QWidget *parent = nullptr);

protected:
    // Adds the panel's rows to an empty column.
    virtual void build(QVBoxLayout *column) = 0;
    // Call at the end of the derived constructor.
    void redraw();

    app::HalvoController &controller_;
    TessikTheme theme_;

private:
    void scheduleRedraw();

    QVBoxLayout *column_;
    bool redrawQueued_ = false;
};

} // namespace shell
