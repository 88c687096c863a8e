#include "platform/webview/page_secret_interceptor.h"

#include "platform/server/reader_page_handler.h"
#include "platform/webview/page_origin.h"

namespace app {

PageSecretInterceptor::PageSecretInterceptor(quint16 port, QByteArray secret, QUrl storageOrigin,
                                             QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , origin_(pageServerOrigin(port))
    , secret_(std::move(secret))
    , storageOrigin_(std::move(storageOrigin))
{}

void PageSecretInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl address = info.requestUrl();
    if (isOnOrigin(address, origin_))
        info.setHttpHeader(kPageSecretHeader, secret_);
    else if (!mayRequest(address))
        info.block(true);
}

bool PageSecretInterceptor::mayRequest(const QUrl &address) const
{
    const QString scheme = address.scheme();
    return isOnOrigin(address, origin_) || scheme == QLatin1String("blob") ||
           scheme == QLatin1String("data") ||
           (storageOrigin_.isValid() && isOnOrigin(address, storageOrigin_));
}

} // namespace app
