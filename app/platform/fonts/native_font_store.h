#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

namespace app {

// On this platform: a private folder of font files behind the page's font store.
// The saved fonts of a workspace, one file per font face named by the hash the runtime gave it.
// A font is written in pieces into "<hash>.part" and renamed into place when complete; the file
// work runs off the UI loop and one request is served at a time.
class NativeFontStore
{
public:
    static constexpr qint64 kMaxFontBytes = 10'000'000;
    static constexpr qint64 kMaxPieceBytes = 393'216;
    static constexpr qint64 kMaxPieceBase64 = 524'288;
    static constexpr qsizetype kMaxRetained = 256;

    // `accountFolder` yields the workspace's account folder; fonts live in its "reader-fonts".
    explicit NativeFontStore(std::function<QString()> accountFolder);

    // Answers the page plugin "ReaderFontStore"; failures throw std::runtime_error.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject options);

    // The file work of one request, run on a worker thread.
    static QJsonObject perform(const QString &folder, const QString &method,
                               const QJsonObject &options);

private:
    std::function<QString()> accountFolder_;
    // Shared with running requests, which may end after the store is gone.
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

} // namespace app
