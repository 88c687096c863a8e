#pragma once

#include "ui/tessik_theme.h"

#include <QWidget>

class QVBoxLayout;

namespace shell {

// A panel body that can be drawn in another theme while it is shown (the reader's theme can change
// under an open panel).
class ThemedPanel : public QWidget
{
    Q_OBJECT

public:
    ThemedPanel(const TessikTheme &theme, QWidget *parent = nullptr)
        : QWidget(parent)
        , theme_(theme)
    {}

    virtual void setTheme(const TessikTheme &theme) = 0;

protected:
    TessikTheme theme_;
};

// A small panel drawn afresh: its rows are built once at creation and again after every
// notification. The redraw runs on a later turn of the event loop, so a row whose tap started an
// action is never deleted while its own signal is still running.
class RedrawnPanel : public ThemedPanel
{
    Q_OBJECT

public:
    RedrawnPanel(const TessikTheme &theme, QWidget *parent = nullptr);

    // Drawn afresh in the new theme.
    void setTheme(const TessikTheme &theme) override;

protected:
    // Adds the panel's rows to an empty column.
    virtual void build(QVBoxLayout *column) = 0;
    // Call at the end of the derived constructor.
    void redraw();
    void scheduleRedraw();

private:
    QVBoxLayout *column_;
    bool redrawQueued_ = false;
};

// A redrawn panel over a source of notifications (the controller, for the features' panels),
// drawn afresh after each of the source's `changed` signals.
template<typename Controller> class ControllerPanel : public RedrawnPanel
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
