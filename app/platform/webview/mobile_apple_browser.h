#pragma once

// moc cannot parse the coroutine header; it needs nothing from it.
#ifndef Q_MOC_RUN
#include "core/completer.h"
#endif

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>
#include <vector>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace app {

class PageSecretInterceptor;

// On this platform: the QtWebEngine view and page that show the reader page.
// The reader's web view: its own profile with its own storage folders, a page whose navigation
// is confined to the page server, the page's script channels published through a web channel,
// and scripts run in the page.
class MobileAppleBrowser : public QObject
{
    Q_OBJECT

public:
    using ErrorHandler = std::function<void(const QString &description)>;
    using ChannelHandler = std::function<void(const QString &text)>;

    // The channels the page may use; each gets a `window.<name>.postMessage(text)` that queues
    // until the web channel is connected, so no early message is lost.
    static const QStringList &channelNames();

    // `storageOrigin`: the account workspace's storage origin, the one other place the page's
    // requests may go; none elsewhere.
    MobileAppleBrowser(quint16 port, QByteArray secret, QUrl storageOrigin = QUrl(),
                       QObject *parent = nullptr);
    ~MobileAppleBrowser() override;

    void loadRequest(const QUrl &address);
    // Only the page server's "/reader.html" may be the page; frames stay on the page's origin.
    void navigationPolicy(const QUrl &origin, ErrorHandler onError);
    // Calls `ended` whenever a load of the page ends, loaded or not.
    void onLoadEnded(std::function<void()> ended);
    void addChannel(const QString &name, ChannelHandler handler);
    // Runs `script` in the page and gives its result; throws when the browser goes first.
    QCoro::Task<QVariant> runJavaScriptReturningResult(QString script);
    void runJavaScript(const QString &script);
    QUrl currentUrl() const;
    QWidget *view() const;
    void dispose() {}

    static bool isAllowedNavigation(const QUrl &url, const QUrl &origin, bool isMainFrame);

private:
    class Page;

    QWebEngineProfile *profile_ = nullptr;
    PageSecretInterceptor *interceptor_ = nullptr;
    Page *page_ = nullptr;
    QWebChannel *channel_ = nullptr;
    QPointer<QWebEngineView> view_;
    // The script results still awaited (and some already given, dropped at the next run).
    std::vector<Completer<QVariant>> scripts_;
};

} // namespace app
