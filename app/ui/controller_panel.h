#pragma once

#include "ui/tessik_theme.h"

#include <QJsonArray>
#include <QWidget>

#include <optional>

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
    // What the rows show, for a panel that can tell: a notification that leaves it as it was
    // draws nothing again (rebuilding a long list costs far more than comparing its sources).
    // None (the default) draws after every notification.
    virtual std::optional<QJsonArray> drawnFrom() const { return std::nullopt; }
    // Call at the end of the derived constructor.
    void redraw();
    void scheduleRedraw();

private:
    void redrawIfChanged();

    QVBoxLayout *column_;
    bool redrawQueued_ = false;
    std::optional<QJsonArray> drawn_;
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
