#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace app {

// Adds the per-run secret to every request of the reader's web view that goes to the page
// server, and to no other host. It is also the barrier behind the page's policy and the book
// frames' sandbox: a request to anywhere but the page server, the page's own blob: and data:
// addresses and an account workspace's storage origin is blocked, however a book came to ask.
class PageSecretInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    PageSecretInterceptor(quint16 port, QByteArray secret, QUrl storageOrigin = QUrl(),
                          QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    bool mayRequest(const QUrl &address) const;

private:
    QUrl origin_;
    QByteArray secret_;
    QUrl storageOrigin_;
};

} // namespace app
