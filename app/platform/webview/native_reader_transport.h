#pragma once

#include "core/completer.h"
#include "core/reader_transport.h"
#include "platform/fonts/font_picker_panels.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <asset_bundle.h>
#include <messenger.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app {

class MobileAppleBrowser;
class NativeFontPicker;
class NativeFontStore;
class CloudDownloads;
class NativeSqliteService;
class PageServer;
class ReaderPageHandler;

// The account's cloud operation handler: (operation, options) → result.
using CloudHandler = std::function<QCoro::Task<QJsonValue>(QString, QJsonObject)>;
// Answers one decoded cloud library message of the page with its reply map, using the handler
// (which may be empty). The account layer provides it.
using CloudMessageHandler = std::function<QCoro::Task<QJsonObject>(QJsonValue, CloudHandler)>;

// What a page host is built from. Folders left empty are the application's own.
struct ReaderTransportSetup
{
    std::optional<QString> accountNamespace;
    CloudHandler cloudHandler;
    CloudMessageHandler cloudMessages;
    // The origin of the storage host whose signed addresses cloud downloads may fetch.
    QUrl cloudStorage;
    QPointer<channels::Messenger> messenger;
    channels::AssetBundle assets{channels::AssetBundle::defaultRoot()};
    quint16 port = 54017;
    QString applicationSupport;
    QString library;
    QString speechFolder;
    // The font picker's panels; by default non-blocking dialogs on the web view's window.
    std::optional<FontPickerPanels> fontPanels;
};

// On this platform: the QtWebEngine page host of the reader page, in the code library.
// The reader page host of one workspace: its folders and page services, the loopback page
// server, the web view with the page's five script channels, and the relay of native requests
// and events between the page and the executable.
class NativeReaderTransport : public ReaderTransport
{
    Q_OBJECT

public:
    // The channel on which the executable sends native events to the code library.
    static inline const QString kEventChannel = QStringLiteral("tessik_reader/apple/events");

    // Checks the namespace before anything is started ("Invalid account workspace.").
    explicit NativeReaderTransport(ReaderTransportSetup setup, QObject *parent = nullptr);
    ~NativeReaderTransport() override;

    QCoro::Task<> initialize();

    QCoro::Task<> send(QJsonObject message) override;
    QCoro::Task<QJsonValue> evaluate(QString expression) override;
    QCoro::Task<QByteArray> fetch(QUrl address) override;
    QWidget *view() override;
    void setInteractive(bool interactive) override;
    QCoro::Task<> dispose() override;
    void whenPageRuns(std::function<void()> running) override;

    QUrl origin() const { return origin_; }
    QString fileToken() const { return fileToken_; }

private:
    QString prepareAccountFolder() const;
    QCoro::Task<> configureScope();
    void startServer();
    void wireChannels();
    bool isReaderPage() const;
    void callPage(const QString &function, const QJsonObject &answer, bool optional = false);
    void callPageWith(const QString &function, const QString &literal, bool optional = false);
    void reportLoadError(const QString &description);
    void settlePageRuns();
    void handleHost(const QString &text);
    void handleNativeEvent(const channels::MethodCall &call, const channels::ReplySink &reply);

    static QCoro::Task<> handleStorage(QPointer<NativeReaderTransport> self, QString text);
    static QCoro::Task<> handleAndroid(QPointer<NativeReaderTransport> self, QString text);
    static QCoro::Task<> handleAi(QPointer<NativeReaderTransport> self, QString text);
    static QCoro::Task<> handleCloud(QPointer<NativeReaderTransport> self, QString text);
    QCoro::Task<QString> relayPlugin(QJsonObject request);

    ReaderTransportSetup setup_;
    QString fileToken_;
    QByteArray secret_;
    QUrl origin_;
    QString accountFolder_;
    std::unique_ptr<CloudDownloads> downloads_;
    std::unique_ptr<NativeFontPicker> fontPicker_;
    std::unique_ptr<NativeFontStore> fontStore_;
    std::unique_ptr<NativeSqliteService> database_;
    std::unique_ptr<PageServer> server_;
    std::shared_ptr<ReaderPageHandler> handler_;
    std::unique_ptr<MobileAppleBrowser> browser_;
    // Shared with running fetches so that a transport torn down meanwhile leaves them whole.
    std::shared_ptr<QNetworkAccessManager> network_;
    // Settled once the page asks for its first sub-resource, its load ends, or the host goes.
    Completer<bool> pageRuns_;
    bool pageRunsQueued_ = false;
    bool eventsInstalled_ = false;
    bool messagesClosed_ = false;
    bool disposed_ = false;
};

// Builds and starts the page host of a workspace; a failed start disposes it and rethrows.
QCoro::Task<std::unique_ptr<NativeReaderTransport>>
createReaderTransport(ReaderTransportSetup setup);

} // namespace app
