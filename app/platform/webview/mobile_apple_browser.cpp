#include "platform/webview/mobile_apple_browser.h"

#include "platform/host/reader_folders.h"
#include "platform/webview/page_origin.h"
#include "platform/webview/page_secret_interceptor.h"
#include "platform/webview/script_channel.h"

#include <QFile>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <stdexcept>
#include <utility>

namespace app {

namespace {

// Chromium reports a navigation that the policy refused as aborted: that is no load error.
constexpr int kAbortedError = -3;

// Defines the page's channels before any page script runs. The web channel connects only after
// the page's inline scripts ran, so each postMessage queues until then and keeps its order.
QString channelShim()
{
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly))
        throw std::runtime_error("The web channel script is missing");
    const QString names = QStringLiteral("[\"") +
                          MobileAppleBrowser::channelNames().join(QStringLiteral("\",\"")) +
                          QStringLiteral("\"]");
    return QString::fromUtf8(library.readAll()) + QStringLiteral(R"JS(
;(function () {
  var names = )JS") +
           names + QStringLiteral(R"JS(;
  var queue = [];
  var objects = null;
  names.forEach(function (name) {
    var channel = Object.freeze({
      postMessage: function (text) {
        text = String(text);
        if (objects) objects[name].postMessage(text);
        else queue.push([name, text]);
      }
    });
    Object.defineProperty(window, name, { value: channel, writable: false, configurable: false });
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    objects = channel.objects;
    while (queue.length) {
      var next = queue.shift();
      objects[next[0]].postMessage(next[1]);
    }
  });
})();
)JS");
}

QString privateFolder(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location) + QStringLiteral("/webengine");
    ReaderFolders::ensurePrivateFolder(path);
    return path;
}

} // namespace

class MobileAppleBrowser::Page : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

    QUrl origin;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return origin.isValid() && isAllowedNavigation(url, origin, isMainFrame);
    }
};

const QStringList &MobileAppleBrowser::channelNames()
{
    static const QStringList names{
        QStringLiteral("TessikReaderHost"),    QStringLiteral("TessikReaderStorage"),
        QStringLiteral("TessikReaderAndroid"), QStringLiteral("TessikReaderAi"),
        QStringLiteral("TessikReaderCloud"),
    };
    return names;
}

MobileAppleBrowser::MobileAppleBrowser(quint16 port, QByteArray secret, QUrl storageOrigin,
                                       QObject *parent)
    : QObject(parent)
{
    profile_ = new QWebEngineProfile(QStringLiteral("tessik-reader"), this);
    profile_->setPersistentStoragePath(privateFolder(QStandardPaths::AppDataLocation));
    profile_->setCachePath(privateFolder(QStandardPaths::CacheLocation));
    interceptor_ =
        new PageSecretInterceptor(port, std::move(secret), std::move(storageOrigin), this);
    profile_->setUrlRequestInterceptor(interceptor_);

    QWebEngineScript shim;
    shim.setName(QStringLiteral("tessik-reader-channels"));
    shim.setSourceCode(channelShim());
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    profile_->scripts()->insert(shim);

    page_ = new Page(profile_, this);
    QWebEngineSettings *settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);

    channel_ = new QWebChannel(this);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    view_ = new QWebEngineView();
    view_->setObjectName(QStringLiteral("readerWebView"));
    view_->setPage(page_);
}

MobileAppleBrowser::~MobileAppleBrowser()
{
    // Every waiter resumes with a failure now, before the page goes and answers its scripts
    // with empty results; a wait left unsettled would keep its coroutine frames for ever. The
    // waiters' owners (transport, bridge) take their page host down while they still live.
    for (const Completer<QVariant> &script : std::exchange(scripts_, {}))
        script.fail(std::make_exception_ptr(std::runtime_error("The web view is closed")));
    delete view_.data();
    delete page_;
}

void MobileAppleBrowser::loadRequest(const QUrl &address)
{
    page_->load(address);
}

void MobileAppleBrowser::navigationPolicy(const QUrl &origin, ErrorHandler onError)
{
    page_->origin = origin;
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [onError = std::move(onError)](const QWebEngineLoadingInfo &info) {
                if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                    info.errorCode() != kAbortedError)
                    onError(info.errorString());
            });
}

void MobileAppleBrowser::onLoadEnded(std::function<void()> ended)
{
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [ended = std::move(ended)](const QWebEngineLoadingInfo &info) {
                if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                    ended();
            });
}

void MobileAppleBrowser::addChannel(const QString &name, ChannelHandler handler)
{
    auto *channel = new ScriptChannel(this);
    connect(channel, &ScriptChannel::posted, this, std::move(handler));
    channel_->registerObject(name, channel);
}

QCoro::Task<QVariant> MobileAppleBrowser::runJavaScriptReturningResult(QString script)
{
    Completer<QVariant> result;
    std::erase_if(scripts_, [](const Completer<QVariant> &given) { return given.isSettled(); });
    scripts_.push_back(result);
    page_->runJavaScript(script, QWebEngineScript::MainWorld,
                         [result](const QVariant &value) { result.complete(value); });
    co_return co_await result;
}

void MobileAppleBrowser::runJavaScript(const QString &script)
{
    page_->runJavaScript(script, QWebEngineScript::MainWorld);
}

QUrl MobileAppleBrowser::currentUrl() const
{
    return page_->url();
}

QWidget *MobileAppleBrowser::view() const
{
    return view_;
}

bool MobileAppleBrowser::isAllowedNavigation(const QUrl &url, const QUrl &origin, bool isMainFrame)
{
    if (isMainFrame)
        return isOnOrigin(url, origin) && url.path() == QLatin1String("/reader.html");
    if (url.toString() == QLatin1String("about:srcdoc") ||
        url.toString() == QLatin1String("about:blank"))
        return true;
    if (url.scheme() == QLatin1String("blob"))
        return isOnOrigin(QUrl(url.path()), origin);
    return isOnOrigin(url, origin);
}

} // namespace app
