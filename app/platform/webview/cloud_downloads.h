#pragma once

#include "core/completer.h"
#include "platform/webview/native_reader_transport.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QLockFile;
class QSslSocket;

namespace app {

struct CloudDownloadLimits
{
    // Longest wait for the answer's head, and between two pieces of its body.
    std::chrono::milliseconds head = std::chrono::seconds(30);
    std::chrono::milliseconds gap = std::chrono::seconds(30);
};

// The book sources of an account's cloud library, fetched for the reader page: the page asks
// for "downloadNative", gets a file whose size and SHA-256 were checked as it streamed in, imports
// it and gives it back with "releaseNative". Every other cloud operation goes to the account's
// handler unchanged.
class CloudDownloads final : public QObject
{
    Q_OBJECT

public:
    using Limits = CloudDownloadLimits;

    static constexpr qint64 kMaxBytes = 268'435'456;

    // `storage` is the origin of the storage host that signs download addresses: https without a
    // port, or http only on loopback. Deletes the sources a previous run left in `directory`;
    // only when no other instance is running, whose sources are in use.
    CloudDownloads(QString directory, CloudHandler handler, QUrl storage, Limits limits = {});
    ~CloudDownloads() override;

    // The temporary download folder of an account namespace.
    static QString folderOf(const QString &temporary, const QString &accountNamespace);

    QCoro::Task<QJsonValue> request(QString operation, QJsonObject options);
    // Ends every download under way and deletes every file not yet released.
    void dispose();

private:
    struct Description;

    QCoro::Task<QJsonValue> download(QJsonObject options);
    QJsonValue release(const QJsonObject &options);
    Description describe(const QJsonValue &answer) const;
    void prepareFolder();
    void sweepAbandonedRuns();
    void lockRun();
    QCoro::Task<> fetch(Description description, QString path);
    void forget(const QString &token);

    const QString directory_;
    // Held while this run may have files in the folder; released when it is destroyed.
    std::unique_ptr<QLockFile> runLock_;
    const CloudHandler handler_;
    const QUrl storage_;
    const Limits limits_;
    QHash<QString, QString> files_;
    // The transfers under way, each with the wait that ends when its connection has finished.
    QHash<QSslSocket *, Completer<bool>> transfers_;
    bool closed_ = false;
};

} // namespace app
