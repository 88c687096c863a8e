/*
 * Gives the file tests their folders and short ways to talk to the bridge and to the disk.
 * Requests go through fs; ok and failure unpack its reply for the outcome the test expects. The
 * write and read helpers use the disk directly, so a test can prepare files and check a reply
 * against what is really there.
 */
#pragma once

#include "native_harness.h"
#include "reader_account_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#include <sys/stat.h>

namespace nativetest {

// A bridge whose reader storage lies in a private home, with a folder outside reader storage
// that holds a file no request may reach.
class FilesFixture : public ::testing::Test
{
protected:
    FilesFixture()
    {
        // Canonical paths have links resolved, so they can be compared with the paths in replies.
        data = QDir(ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Documents))
                   .canonicalPath();
        cache = QDir(ReaderAccountStorage::folder(ReaderAccountStorage::Directory::Caches))
                    .canonicalPath();
        outside = h.home.path() + QStringLiteral("/outside");
        QDir().mkpath(outside);
        secret = outside + QStringLiteral("/secret.txt");
        write(secret, "secret");
    }

    channels::ChannelReply fs(const QString &method, const QJsonObject &options)
    {
        return h.call(QStringLiteral("Filesystem"), method, options);
    }
    // An unexpected error is recorded with its message, and the test goes on with an empty object.
    QJsonObject ok(const QString &method, const QJsonObject &options)
    {
        const channels::ChannelReply reply = fs(method, options);
        if (const auto *e = std::get_if<channels::ChannelError>(&reply))
            ADD_FAILURE() << method.toStdString() << ": " << e->message.toStdString();
        return std::holds_alternative<QString>(reply) ? resultOf(reply) : QJsonObject();
    }
    QString failure(const QString &method, const QJsonObject &options)
    {
        const channels::ChannelReply reply = fs(method, options);
        return std::holds_alternative<channels::ChannelError>(reply)
                   ? std::get<channels::ChannelError>(reply).message
                   : QStringLiteral("(succeeded)");
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // The marker keeps a missing file apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    static QString url(const QString &path) { return QUrl::fromLocalFile(path).toString(); }

    BridgeHarness h;
    QString data;
    QString cache;
    QString outside;
    QString secret;
};

// Refusals of different kinds share this text, so the reply does not tell the page which rule it
// broke.
inline const QString kFailed = QStringLiteral("Reader file operation failed.");

} // namespace nativetest
