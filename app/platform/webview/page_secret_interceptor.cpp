#include "platform/webview/page_secret_interceptor.h"

#include "platform/server/reader_page_handler.h"
#include "platform/webview/page_origin.h"

namespace app {

PageSecretInterceptor::PageSecretInterceptor(quint16 port, QByteArray secret, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , origin_(pageServerOrigin(port))
    , secret_(std::move(secret))
{}

void PageSecretInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (isOnOrigin(info.requestUrl(), origin_))
        info.setHttpHeader(kPageSecretHeader, secret_);
}

} // namespace app
