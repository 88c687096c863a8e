#pragma once

#include "platform_plugins.h"

#include <QPointer>
#include <QWidget>

// What every native service shares: the window that hosts panels (held weakly, so a service
// never keeps it alive) and the open/save panels shown on it.
class ReaderBridgeContext
{
public:
    ReaderBridgeContext(QWidget *viewController, channels::FilePanels *panels)
        : viewController_(viewController)
        , panels_(panels)
    {}

    QWidget *viewController() const { return viewController_; }
    channels::FilePanels *panels() const { return panels_; }

private:
    QPointer<QWidget> viewController_;
    QPointer<channels::FilePanels> panels_;
};
