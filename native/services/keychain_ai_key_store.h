#pragma once

#include "ai_key_store.h"

// The AI key entry in the Secret Service, through qtkeychain, whose job queue runs one job at a
// time over asynchronous D-Bus calls. There is no plain-text fallback: when no store is
// reachable, both calls answer Unavailable.
class KeychainAiKeyStore : public AiKeyStore
{
public:
    void find(const QString &service, const QString &account, Answer answer) override;
    void remove(const QString &service, const QString &account, Answer answer) override;
};
