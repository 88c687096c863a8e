#pragma once

#include "platform_plugins.h"

#include <QPointer>

// Gives the code library the window area its web views live in.
class WebViewHostPlugin : public channels::WebViewHost
{
    Q_OBJECT

public:
    explicit WebViewHostPlugin(QWidget *window)
        : window_(window)
    {}
    QWidget *hostWidget() const override { return window_; }

private:
    QPointer<QWidget> window_;
};
