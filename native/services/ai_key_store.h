#pragma once

#include <QString>

#include <functional>

// The saved AI key's entry in the secure store; looked up and removed, never read out or written.
// Calls are made on the main thread and answered there, later; the store runs them one at a time
// in the order given.
class AiKeyStore
{
public:
    enum class Status { Ok, NotFound, Unavailable };
    using Answer = std::function<void(Status)>;

    virtual ~AiKeyStore() = default;
    virtual void find(const QString &service, const QString &account, Answer answer) = 0;
    virtual void remove(const QString &service, const QString &account, Answer answer) = 0;
};
