#include "page_secret_interceptor.h"

#include "reader_page_handler.h"

namespace app {

PageSecretInterceptor::PageSecretInterceptor(quint16 port, QByteArray secret, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , port_(port)
    , secret_(std::move(secret))
{}

void PageSecretInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
        url.port() == port_)
        info.setHttpHeader(kPageSecretHeader, secret_);
}

} // namespace app
