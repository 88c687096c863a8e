#pragma once

#include <QString>

// The saved AI key's entry in the secure store; looked up and removed, never read out or written.
// Calls block and are made on the AI service's own queue.
class AiKeyStore
{
public:
    enum class Status { Ok, NotFound, Unavailable };

    virtual ~AiKeyStore() = default;
    virtual Status find(const QString &service, const QString &account) = 0;
    virtual Status remove(const QString &service, const QString &account) = 0;
};
