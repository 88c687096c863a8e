#pragma once

#include "platform_plugins.h"

#include <QHash>
#include <QTimer>

namespace accounttest {

// A secure store kept in memory that answers in a later turn of the event loop, as the Secret
// Service does. It can be made unreachable, or to accept writes and removals it does not keep.
class MemoryKeyStore final : public channels::SecureKeyStore
{
public:
    bool reachable = true;
    bool keepsWrites = true;
    bool keepsRemovals = true;
    QHash<QString, QString> items;
    int writes = 0;

    void read(const QString &service, const QString &key, ReadAnswer answer) override
    {
        later([this, id = service + '\n' + key, answer] {
            if (!reachable)
                answer(Status::Unavailable, {});
            else if (items.contains(id))
                answer(Status::Ok, items.value(id));
            else
                answer(Status::NotFound, {});
        });
    }

    void write(const QString &service, const QString &key, const QString &secret,
               Answer answer) override
    {
        later([this, id = service + '\n' + key, secret, answer] {
            if (reachable && keepsWrites) {
                items.insert(id, secret);
                ++writes;
            }
            answer(reachable ? Status::Ok : Status::Unavailable);
        });
    }

    void remove(const QString &service, const QString &key, Answer answer) override
    {
        later([this, id = service + '\n' + key, answer] {
            if (!reachable)
                return answer(Status::Unavailable);
            if (!items.contains(id))
                return answer(Status::NotFound);
            if (keepsRemovals)
                items.remove(id);
            answer(Status::Ok);
        });
    }

    std::optional<QString> saved() const
    {
        const QString id =
            QStringLiteral("tessik-reader-account\ntessik-reader-account:session-v1:");
        return items.contains(id) ? std::optional(items.value(id)) : std::nullopt;
    }

private:
    void later(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }
};

} // namespace accounttest
