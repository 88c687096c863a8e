#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace ai {

// The band's profile fetches its own scheme and nothing else: no request, however a response's
// text or the renderer's output came to ask for it, leaves the page.
class AiBandRequestFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace ai
