#pragma once

#include <QUrl>

namespace app {

// The page server's origin on loopback: "http://127.0.0.1:<port>/".
QUrl pageServerOrigin(quint16 port);

// Whether `address` belongs to `origin`: a valid address with the same scheme, host and port, and
// no user name or password.
bool isOnOrigin(const QUrl &address, const QUrl &origin);

} // namespace app
