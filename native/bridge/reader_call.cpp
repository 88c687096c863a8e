#include "reader_call.h"

#include "json_writable.h"

#include <QCoreApplication>
#include <QJsonDocument>

struct ReaderCall::State
{
    QJsonObject options;
    Reply reply;
    bool completed = false; // read and written on the main thread only
};

ReaderCall::ReaderCall(QJsonObject options, Reply reply)
    : state_(std::make_shared<State>(State{std::move(options), std::move(reply)}))
{}

const QJsonObject &ReaderCall::options() const
{
    return state_->options;
}

void ReaderCall::resolve(const QJsonObject &map) const
{
    if (!isJsonWritable(map)) {
        reject(QStringLiteral("Invalid native response."));
        return;
    }
    complete(QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)));
}

void ReaderCall::resolveData(const QByteArray &bytes) const
{
    static constexpr QStringView kOpen = u"{\"data\":\"";
    static constexpr QStringView kClose = u"\"}";
    const QByteArray base64 = bytes.toBase64();
    QString text;
    text.reserve(kOpen.size() + base64.size() + kClose.size());
    text.append(kOpen).append(QLatin1StringView(base64)).append(kClose);
    complete(std::move(text));
}

void ReaderCall::reject(const QString &message, const QString &code) const
{
    complete(channels::ChannelError{code, message, QJsonValue()});
}

void ReaderCall::complete(channels::ChannelReply value) const
{
    // Always a later turn of the main loop, also when called there, so every answer arrives the
    // same way whichever thread gave it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state = state_, value = std::move(value)] {
            if (state->completed)
                return;
            state->completed = true;
            if (state->reply)
                state->reply(value);
        },
        Qt::QueuedConnection);
}
