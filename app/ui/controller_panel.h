#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

class QVBoxLayout;

namespace shell {

// A small panel drawn afresh: its rows are built once at creation and again after every
// notification. The redraw runs on a later turn of the event loop, so a row whose tap started an
// action is never deleted while its own signal is still running.
class RedrawnPanel : public QWidget
{
    Q_OBJECT

public:
    RedrawnPanel(const TessikTheme &theme, QWidget *parent = nullptr);

protected:
    // Adds the panel's rows to an empty column.
    virtual void build(QVBoxLayout *column) = 0;
    // Call at the end of the derived constructor.
    void redraw();
    void scheduleRedraw();

    TessikTheme theme_;

private:
    QVBoxLayout *column_;
    bool redrawQueued_ = false;
};

// A redrawn panel over a source of notifications (the controller, for the features' panels),
// drawn afresh after each of the source's `changed` signals.
template <typename Controller>
class ControllerPanel : public RedrawnPanel
{
public:
    ControllerPanel(Controller &controller, const TessikTheme &theme, QWidget *parent = nullptr)
        : RedrawnPanel(theme, parent)
        , controller_(controller)
    {
        connect(&controller_, &Controller::changed, this, &ControllerPanel::scheduleRedraw);
    }

protected:
    Controller &controller_;
};

} // namespace shell
