#pragma once

// What the system narration answers a test's speak requests and the "speech" events it sends.
#include "system_narration_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <vector>

namespace speechtest {

// Sets an environment variable for the life of the object.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : name_(name)
        , saved_(qgetenv(name))
        , had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    QByteArray saved_;
    bool had_;
};

struct Spoken
{
    std::vector<channels::ChannelReply> answers;
    std::vector<QJsonObject> events;

    bool hasStatus(const QString &status) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const QJsonObject &event) { return event["status"] == status; });
    }
};

// Keeps the service's events in `spoken`.
inline void listen(SystemNarrationService &service, Spoken &spoken)
{
    service.setEvents(
        [&spoken](const QString &, const QJsonObject &value) { spoken.events.push_back(value); });
}

// Asks the service to speak `text`; the answer goes to `spoken`.
inline void speak(SystemNarrationService &service, Spoken &spoken, const QString &requestId,
                  const QString &text, double rate = 1.0)
{
    service.speak(ReaderCall({{"requestId", requestId}, {"text", text}, {"rate", rate}},
                             [&spoken](const auto &reply) { spoken.answers.push_back(reply); }));
}

} // namespace speechtest
