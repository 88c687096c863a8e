#pragma once

#include "platform/server/filesystem_client.h"
#include "platform/server/http_request.h"
#include "platform/server/page_response.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <asset_bundle.h>
#include <messenger.h>

#include <memory>
#include <optional>

namespace app {

// The header that every request of the reader's web view carries with the per-run secret.
inline constexpr char kPageSecretHeader[] = "X-Tessik-Page-Secret";

// Everything the request handler reads; fixed before the server listens.
struct ReaderPageSetup
{
    quint16 port = 54017;
    QString fileToken;
    std::optional<QString> accountNamespace;
    QPointer<channels::Messenger> messenger;
    channels::AssetBundle assets{QString()};
    // The asset keys that begin with "assets/reader/".
    QSet<QString> readerAssets;
    QString storageBootstrap;
    QString aiBootstrap;
    QString androidBootstrap;
    QString speechFolder;
    // An account workspace's checked storage origin, whose signed addresses the page may send
    // book files to; empty elsewhere.
    QUrl cloudStorage;
    // Requests without it are refused, so that no other local process can read the page, its
    // native-file token or any file.
    QByteArray secret;
};

// Answers one request of the reader page server: the reader assets (with the native bootstrap
// written into "reader.html"), the desktop speech files and the native files.
class ReaderPageHandler
{
public:
    static constexpr qint64 kNativeReadChunk = 786'432;

    explicit ReaderPageHandler(ReaderPageSetup setup);

    // The cross-origin headers that every answer carries, for a URL path without its query.
    static PageResponse::Headers responseHeaders(const QByteArray &path);

    // Answers the request and completes the response; failures are answered 500 (or cut the
    // connection once the head has gone out). The handler keeps itself alive while it runs.
    static QCoro::Task<> handle(std::shared_ptr<const ReaderPageHandler> self, HttpRequest request,
                                std::shared_ptr<PageResponse> response);

    // "reader.html" with the bootstrap scripts and page globals after its first "<head>".
    QByteArray bootstrapPage(const QByteArray &page) const;
    void allowStorageConnections(QString &page) const;
    QString origin() const;
    // Whether the request names the page's host and carries the secret: the page server's gate.
    bool isFromReaderView(const HttpRequest &request) const;
    // The largest body the request may carry: a file the page uploads, else the parser's bound.
    qsizetype bodyLimit(const HttpRequest &head) const;

private:
    QCoro::Task<> route(const HttpRequest &request, std::shared_ptr<PageResponse> response) const;
    void serveAsset(const HttpRequest &request, const QStringList &segments,
                    PageResponse &response) const;
    QCoro::Task<> serveDesktopSpeech(const HttpRequest &request, QStringList segments,
                                     std::shared_ptr<PageResponse> response) const;
    QCoro::Task<> serveFile(const HttpRequest &request, QString path, bool linked,
                            std::shared_ptr<PageResponse> response) const;
    void receiveUpload(const HttpRequest &request, const QString &name,
                       PageResponse &response) const;
    QByteArray uploadPrefix() const;

    ReaderPageSetup setup_;
    FilesystemClient files_;
    // The folder the page names its modules under ("cached/<digest>"), empty when it names none.
    QString moduleFolder_;
};

} // namespace app
