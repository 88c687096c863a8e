#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace app {

// Adds the per-run secret to every request of the reader's web view that goes to the page
// server, and to no other host.
class PageSecretInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    PageSecretInterceptor(quint16 port, QByteArray secret, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    QUrl origin_;
    QByteArray secret_;
};

} // namespace app
