#include "platform/webview/page_origin.h"

namespace app {

QUrl pageServerOrigin(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

bool isOnOrigin(const QUrl &address, const QUrl &origin)
{
    return address.isValid() && address.scheme() == origin.scheme() &&
           address.host() == origin.host() && address.port() == origin.port() &&
           address.userInfo().isEmpty();
}

} // namespace app
