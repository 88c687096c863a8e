#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <messenger.h>

#include <functional>
#include <optional>

namespace testsupport {

// The executable's "Filesystem" plugin as the page server sees it: native requests as JSON texts
// on "tessik_reader/apple", answering serveInfo/serveRead (and the linked pair) from memory.
class FakeFilesystem
{
public:
    struct Request
    {
        QString method;
        QJsonObject options;
        QJsonValue accountScope;
    };

    explicit FakeFilesystem(channels::Messenger &messenger)
        : messenger_(messenger)
    {
        messenger_.setHandler(QStringLiteral("tessik_reader/apple"),
                              [this](const channels::MethodCall &call, channels::ReplySink reply) {
                                  answer(call, std::move(reply));
                              });
    }
    ~FakeFilesystem() { messenger_.removeHandler(QStringLiteral("tessik_reader/apple")); }

    QHash<QString, QByteArray> files;
    QList<Request> requests;
    // Reads at this offset or later fail, as when a file vanishes while it streams.
    std::optional<qint64> failReadsFrom;
    // Replies with a further key (so not in the usual compact form), or with data that is no
    // base64.
    bool padReplies = false;
    bool corruptData = false;
    // When set, replies are held until release() is called.
    bool holdReplies = false;

    void release()
    {
        for (auto &pending : held_)
            pending();
        held_.clear();
    }
    bool hasHeldReplies() const { return !held_.isEmpty(); }

private:
    void answer(const channels::MethodCall &call, channels::ReplySink reply)
    {
        if (call.method != QLatin1String("request")) {
            reply.error(QStringLiteral("invalid-request"),
                        QStringLiteral("Invalid native request."));
            return;
        }
        const QJsonObject request = QJsonDocument::fromJson(call.text().toUtf8()).object();
        const QJsonObject options = request.value(QStringLiteral("options")).toObject();
        requests.append({request.value(QStringLiteral("method")).toString(), options,
                         request.value(QStringLiteral("accountScope"))});
        auto send = [this, request, options, reply] { respond(request, options, reply); };
        if (holdReplies)
            held_.append(send);
        else
            send();
    }

    void respond(const QJsonObject &request, const QJsonObject &options,
                 const channels::ReplySink &reply) const
    {
        if (request.value(QStringLiteral("plugin")) != QLatin1String("Filesystem")) {
            reply.error(QStringLiteral("invalid-request"),
                        QStringLiteral("Invalid native request."));
            return;
        }
        const QString method = request.value(QStringLiteral("method")).toString();
        const QString path = options.value(QStringLiteral("path")).toString();
        if (!files.contains(path)) {
            reply.error(QStringLiteral("native-reader"), QStringLiteral("File not found."));
            return;
        }
        const QByteArray &bytes = files[path];
        QJsonObject result;
        if (method == QLatin1String("serveInfo") || method == QLatin1String("serveLinkedInfo")) {
            result.insert(QStringLiteral("size"), double(bytes.size()));
        } else {
            const qint64 offset = options.value(QStringLiteral("offset")).toInteger();
            const qint64 length = options.value(QStringLiteral("length")).toInteger();
            if (failReadsFrom && offset >= *failReadsFrom) {
                reply.error(QStringLiteral("native-reader"), QStringLiteral("Read failed."));
                return;
            }
            result.insert(QStringLiteral("data"),
                          corruptData ? QStringLiteral("not base64!")
                                      : QString::fromLatin1(bytes.mid(offset, length).toBase64()));
        }
        if (padReplies)
            result.insert(QStringLiteral("padding"), QStringLiteral("\"quoted\""));
        reply.success(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    }

    channels::Messenger &messenger_;
    QList<std::function<void()>> held_;
};

} // namespace testsupport
