#pragma once

#include "method_call.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

// One native request being answered. Copies share one state; the first answer to reach the main
// thread is given to the channel and every later one is dropped. Any thread may answer.
class ReaderCall
{
public:
    using Reply = std::function<void(const channels::ChannelReply &)>;

    static inline const QString kDefaultCode = QStringLiteral("native-reader");

    ReaderCall(QJsonObject options, Reply reply);

    const QJsonObject &options() const;

    // Answers with the compact JSON text of `map`, or with "Invalid native response." when the
    // map holds a value that JSON cannot carry.
    void resolve(const QJsonObject &map) const;
    // Answers {"data": <bytes in base64>}, the same text resolve gives for that map. Base64 needs
    // no JSON escaping, so the text is written directly: file pieces skip the JSON writer.
    void resolveData(const QByteArray &bytes) const;
    void reject(const QString &message, const QString &code = kDefaultCode) const;
    void complete(channels::ChannelReply value) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
